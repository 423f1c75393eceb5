#pragma once

#include <string>
#include <string_view>

namespace velkor::gtk {

// The name of the script message handler the bridge script posts to.
inline constexpr const char* bridge_handler_name = "velkor";

// The bridge script for one run: sets globalThis.__VELKOR__ (see shell/bridge.h for the page's
// side of the contract) and the drag-region handling. `token` is the run's secret, which every
// call carries so that the host can tell the bridge script's calls from anything else that
// posts to the handler (a frame of another origin inside the page, for one).
std::string bridge_script(std::string_view token);

// A fresh random token of 32 hex digits.
std::string new_bridge_token();

}  // namespace velkor::gtk
