/*
 * Holds PackageFile's shared helpers: the temporary root, "/tmp" when the standard library cannot
 * name one, and the thrower that prefixes every storage error.
 */
#include "updater/package_file.h"

#include <system_error>

#include "updater/error.h"
#include "updater/file_io.h"

namespace velkor::updater {

std::filesystem::path PackageFile::temporary_root() {
    std::error_code error;
    auto root = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : root;
}

void PackageFile::fail(const std::string& what) {
    throw Error("the update package could not be stored: " + what + ": " + system_error_text());
}

}  // namespace velkor::updater
