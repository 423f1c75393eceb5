#pragma once

#include <functional>
#include <string_view>

#include "core/outcome.h"
#include "shell/bridge.h"

namespace velkor::app {

// Starts one statistics request and returns at once; `done` gets its outcome once, on
// whichever thread the request ended.
using StatsFetcher =
    std::function<void(std::string_view username, std::function<void(Outcome)> done)>;

// The application's command handler: its one command is "fetch_stats" (compared byte for byte),
// which reads the `username` argument and starts `fetch`, answering the call when it ends. No
// thread waits for the answer. Any other name is left to the bridge's "not found".
shell::CommandHandler make_command_handler(StatsFetcher fetch);

// The handler with the real statistics request.
shell::CommandHandler make_command_handler();

}  // namespace velkor::app
