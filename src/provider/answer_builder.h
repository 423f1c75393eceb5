#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velkor::provider {

// Answers are written in a fixed member order so that the golden files stay readable.
using Answer = nlohmann::ordered_json;

struct AccountInfo {
    std::string id;
    std::string name;
};

// The answer for fortnite-api.com's BR stats: its `data.stats.all` team modes with K/D and win
// rate computed as the page does. Returns nothing when the payload is not the documented one.
std::optional<Answer> build_fortnite_api_answer(const nlohmann::json& payload,
                                                const std::string& fetched_at);

// One entry of Epic's ranked progress, with its track's division count.
struct RankedProgress {
    nlohmann::json entry;  // as Epic gave it
    int division_count = 18;
};

// The answer from Epic's lifetime counters (`stats` of statsv2) and, when that call worked,
// the ranked progress of the current season. Raw counters are never passed through: they are
// classified into disjoint families and summed over the inputs.
Answer build_epic_answer(const AccountInfo& account, const nlohmann::json& counters,
                         const std::optional<std::vector<RankedProgress>>& ranked,
                         const std::string& fetched_at);

// The page's own K/D and win rate, unrounded: the page rounds once, for display, and a second
// rounding here would show 2.0504…% as "2.0%".
double kd_ratio(double kills, double matches, double wins);
double win_rate(double wins, double matches);

// ISO 8601 UTC with milliseconds ("2026-09-14T18:02:11.417Z"), of an instant or of now.
std::string iso_text(std::chrono::system_clock::time_point when);
std::string iso_now();

}  // namespace velkor::provider
