#include "updater/package_file.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "updater/error.h"
#include "updater/file_io.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sodium.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace velkor::updater {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw Error("the update package could not be stored: " + what + ": " + system_error_text());
}

std::filesystem::path temporary_root() {
    std::error_code error;
    auto root = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : root;
}

}  // namespace

#if defined(_WIN32)

PackageFile PackageFile::create() {
    // The user's own temporary folder; the file is opened exclusively and removed on close.
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    std::wstring name = L"velkor-update-";
    for (const auto byte : random) {
        name += L"0123456789abcdef"[byte >> 4];
        name += L"0123456789abcdef"[byte & 0x0F];
    }
    const auto path = temporary_root() / (name + L".pkg");
    int fd = -1;
    if (_wsopen_s(&fd, path.c_str(),
                  _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                  _SH_DENYRW, _S_IREAD | _S_IWRITE) != 0) {
        fail("private file");
    }
    return PackageFile(UniqueFd(fd));
}

std::uint64_t PackageFile::size() const {
    const auto length = _filelengthi64(fd_.get());
    if (length < 0) {
        fail("size");
    }
    return static_cast<std::uint64_t>(length);
}

#else

PackageFile PackageFile::create() {
    std::string directory = (temporary_root() / "velkor-update-XXXXXX").string();
    if (mkdtemp(directory.data()) == nullptr) {  // mode 0700
        fail("private directory");
    }
    std::string path = directory + "/package-XXXXXX";
    UniqueFd fd(mkostemp(path.data(), O_CLOEXEC));  // mode 0600
    const int saved = errno;
    if (fd) {
        unlink(path.c_str());
    }
    rmdir(directory.c_str());
    if (!fd) {
        errno = saved;
        fail("private file");
    }
    return PackageFile(std::move(fd));
}

std::uint64_t PackageFile::size() const {
    struct stat status {};
    if (fstat(fd_.get(), &status) != 0) {
        fail("size");
    }
    return static_cast<std::uint64_t>(status.st_size);
}

#endif

}  // namespace velkor::updater
