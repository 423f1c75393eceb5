#pragma once

#include <string>
#include <string_view>

namespace velkor::gtk {

// Where the web view keeps the page's data (local storage among it) and its caches:
// $XDG_DATA_HOME/<identifier> and $XDG_CACHE_HOME/<identifier>.
struct DataFolders {
    std::string data;
    std::string cache;
};

DataFolders data_folders_for(std::string_view identifier);

}  // namespace velkor::gtk
