/*
 * Builds the web view's data and cache paths by joining the identifier onto GLib's per-user data
 * and cache folders.
 */
#include "platform/gtk/data_folder.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/gtk/gobject_ptr.h"

namespace velkor::gtk {

namespace {

// The string from g_build_filename is freed once it has been copied out.
std::string join(const char* base, std::string_view name) {
    GCharPtr path(g_build_filename(base, std::string(name).c_str(), nullptr));
    return path.get();
}

}  // namespace

DataFolders data_folders_for(std::string_view identifier) {
    return {join(g_get_user_data_dir(), identifier), join(g_get_user_cache_dir(), identifier)};
}

}  // namespace velkor::gtk
