// POSIX: the package is downloaded into a private temporary file, unlinked at once.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "updater/package_file.h"

namespace velkor::updater {

PackageFile PackageFile::create() {
    // mkdtemp rewrites the X's in place and creates the directory with mode 0700.
    std::string directory = (temporary_root() / "velkor-update-XXXXXX").string();
    if (mkdtemp(directory.data()) == nullptr) {  // mode 0700
        fail("private directory");
    }
    std::string path = directory + "/package-XXXXXX";
    UniqueFd fd(mkostemp(path.data(), O_CLOEXEC));  // mode 0600
    // errno is saved because the unlink and rmdir below can overwrite it before fail reports it.
    const int saved = errno;
    if (fd) {
        unlink(path.c_str());
    }
    // Runs on both paths: the file is already unlinked or was never made, so the directory is
    // empty and its removal leaves nothing on disk.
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

}  // namespace velkor::updater
