// Windows: the package is downloaded into an exclusive temporary file, removed on close.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

#include "updater/package_file.h"

namespace velkor::updater {

PackageFile PackageFile::create() {
    // The user's own temporary folder; the file is opened exclusively and removed on close.
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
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

}  // namespace velkor::updater
