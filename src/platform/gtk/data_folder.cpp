#include "platform/gtk/data_folder.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "platform/gtk/gobject_ptr.h"
#include "shell/application.h"

namespace velkor::gtk {

namespace {

std::string join(const char* base, std::string_view name) {
    GCharPtr path(g_build_filename(base, std::string(name).c_str(), nullptr));
    return path.get();
}

void make_folder(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
        const int error = errno;
        throw shell::StartupError("cannot create the data folder " + path + ": " +
                                  std::strerror(error));
    }
    // An existing file of that name is no folder to keep data in.
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        throw shell::StartupError("cannot create the data folder " + path + ": not a folder");
    }
}

}  // namespace

DataFolders data_folders_for(std::string_view identifier) {
    return {join(g_get_user_data_dir(), identifier), join(g_get_user_cache_dir(), identifier)};
}

void make_data_folders(const DataFolders& folders) {
    make_folder(folders.data);
    make_folder(folders.cache);
}

}  // namespace velkor::gtk
