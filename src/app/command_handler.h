#pragma once

#include <functional>
#include <string_view>

#include "core/outcome.h"
#include "core/stats_command.h"
#include "shell/bridge.h"

namespace velkor::app {

// Starts one statistics request and returns at once; `done` gets its outcome once, on
// whichever thread the request ended.
using StatsFetcher =
    std::function<void(const stats::StatsQuery& query, std::function<void(Outcome)> done)>;

// The application's command handler: its one command is "fetch_stats" (compared byte for byte),
// which reads its arguments and starts `fetch`, answering the call when it ends. No thread
// waits for the answer. Any other name is left to the bridge's "not found".
//   username   required text, the name as the page has it
//   accountId  optional: 32 hexadecimal digits; the account is then asked by id
//   platform   optional: "epic" (the default), "psn" or "xbl", where the name is looked up
// An argument of the wrong kind is refused before any request; null counts as absent.
shell::CommandHandler make_command_handler(StatsFetcher fetch);

// The handler with the real statistics request.
shell::CommandHandler make_command_handler();

}  // namespace velkor::app
