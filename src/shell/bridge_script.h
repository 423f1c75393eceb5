#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::shell {

// The name of the host's message handler, reachable only from the bridge's script world.
inline constexpr std::string_view bridge_handler_name = "velkor";

// The private script world the bridge's host-side script and the message handler live in.
inline constexpr std::string_view bridge_world_name = "velkor-bridge";

// Longest message the host reads from the page, in bytes. A call is a command name and a few
// arguments; anything longer is refused before it is parsed.
inline constexpr std::size_t max_page_message_bytes = std::size_t{1} << 20U;

// The two scripts a back end injects at document start into the top frame of the application's
// pages (see bridge/page_world.js and bridge/host_world.js):
struct BridgeScripts {
    // Into the page's own world: globalThis.__VELKOR__ and the drag regions. No secret in it.
    std::string page_world;
    // Into the private world bridge_world_name: holds the run's token and talks to the host.
    std::string host_world;
};

// Builds the scripts for one run. `transport` is the back end's part: the text of a JavaScript
// function (receive) => send, run in the private world, where send(text) posts a message to the
// handler bridge_handler_name and receive(text) must be called with each answer text the host
// sends back (see PageChannel for both formats).
BridgeScripts bridge_scripts(std::string_view token, std::string_view transport);

// A fresh random token of 32 hex digits.
std::string new_bridge_token();

}  // namespace velkor::shell
