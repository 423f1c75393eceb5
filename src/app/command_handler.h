#pragma once

#include <functional>
#include <string_view>

#include "core/outcome.h"
#include "shell/bridge.h"

namespace velkor::app {

// Runs one statistics request to its end (blocking) and says how it went.
using StatsFetcher = std::function<Outcome(std::string_view username)>;

// The application's command handler: its one command is "fetch_stats" (compared byte for byte),
// which reads the `username` argument and runs `fetch` on the worker pool, answering the
// call from there. Any other name is left to the bridge's "not found".
shell::CommandHandler make_command_handler(StatsFetcher fetch);

// The handler with the real statistics request.
shell::CommandHandler make_command_handler();

}  // namespace velkor::app
