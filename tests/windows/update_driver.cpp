// The updater's last step as the program takes it, for the installer tests: the verified
// package (here the installer named on the command line) is handed to start_windows_installer
// in passive mode, and the process ends at once, as Velkor does for the installer to replace it.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <exception>

#include "core/unique_fd.h"
#include "updater/installer.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        static_cast<void>(std::fputs("usage: update_driver <setup.exe>\n", stderr));
        return 2;
    }
    const velkor::UniqueFd package(_wopen(argv[1], _O_RDONLY | _O_BINARY));
    if (!package) {
        static_cast<void>(std::fputs("cannot open the installer\n", stderr));
        return 3;
    }
    try {
        velkor::updater::start_windows_installer(package.get(), "passive");
    } catch (const std::exception& error) {
        static_cast<void>(std::fprintf(stderr, "%s\n", error.what()));
        return 1;
    }
    return 0;
}
