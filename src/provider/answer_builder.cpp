/*
 * Turns provider payloads into one answer shape: a "data" object with the account, the provider,
 * the window, the fetch time and stats per mode, plus, for Epic, playlist counters and ranked
 * progress. The Fortnite API path reads ready-made figures per team under data.stats.all. The Epic
 * path tallies raw counters by playlist family and team, then sums them into "all" and "ranked"
 * and writes battle royale teams by name. Kd and win rate are always computed here from the summed
 * figures, and both paths end by rewriting whole floating numbers as integers.
 */
#include "provider/answer_builder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "provider/divisions.h"
#include "provider/playlists.h"

namespace velkor::provider {
namespace {

using nlohmann::json;

// Doubles, as JSON numbers are read as doubles; add folds in either a whole group or one counter's
// value.
struct Figures {
    double kills = 0;
    double wins = 0;
    double matches = 0;
    double minutes = 0;

    void add(const Figures& other) {
        kills += other.kills;
        wins += other.wins;
        matches += other.matches;
        minutes += other.minutes;
    }
    void add(Stat stat, double value) {
        switch (stat) {
            case Stat::kills:
                kills += value;
                break;
            case Stat::wins:
                wins += value;
                break;
            case Stat::matches:
                matches += value;
                break;
            case Stat::minutes:
                minutes += value;
                break;
        }
    }
};

// A missing member, a non-number or a non-object gives zero, so an absent count adds nothing
// rather than failing the answer.
double number_or_zero(const json& object, const char* name) {
    if (!object.is_object()) {
        return 0;
    }
    const auto found = object.find(name);
    return found != object.end() && found->is_number() ? found->get<double>() : 0;
}

// Kd and winRate come from these figures: 30 kills, 12 matches and 2 wins give kd 3 and winRate
// 16.67.
Answer mode_object(const Figures& figures) {
    Answer mode = Answer::object();
    mode["kills"] = figures.kills;
    mode["wins"] = figures.wins;
    mode["matches"] = figures.matches;
    mode["kd"] = kd_ratio(figures.kills, figures.matches, figures.wins);
    mode["winRate"] = win_rate(figures.wins, figures.matches);
    mode["minutesPlayed"] = figures.minutes;
    return mode;
}

// Whole numbers are written without a fraction, as the providers give them.
void integral_numbers(Answer& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound keeps the number below 2^53, where every whole double is exact and fits an
        // int64: 42.0 becomes 42, 2.5 stays as it is.
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15) {
            value = static_cast<std::int64_t>(number);
        }
        return;
    }
    // Objects and arrays are walked to the leaves; strings, booleans and nulls are left alone.
    if (value.is_structured()) {
        for (auto& item : value) {
            integral_numbers(item);
        }
    }
}

Answer account_object(const AccountInfo& account) {
    Answer object = Answer::object();
    object["id"] = account.id;
    object["name"] = account.name;
    return object;
}

Answer data_object(const AccountInfo& account, std::string_view provider,
                   const std::string& fetched_at) {
    Answer data = Answer::object();
    data["account"] = account_object(account);
    data["provider"] = provider;
    data["window"] = "lifetime";
    data["fetchedAt"] = fetched_at;
    data["stats"] = Answer::object();
    return data;
}

constexpr std::array<Team, 4> teams{Team::solo, Team::duo, Team::trio, Team::squad};
constexpr std::array<Family, 3> playlist_families{Family::zero_build, Family::reload,
                                                  Family::fortnite_og};
constexpr std::array<Stat, 4> stat_kinds{Stat::kills, Stat::wins, Stat::matches, Stat::minutes};

double figure(const Figures& figures, Stat stat) {
    switch (stat) {
        case Stat::kills:
            return figures.kills;
        case Stat::wins:
            return figures.wins;
        case Stat::matches:
            return figures.matches;
        case Stat::minutes:
            return figures.minutes;
    }
    return 0;
}

using Tally = std::map<std::pair<Family, Team>, Figures>;

// Skips values that are not numbers, names parse_counter rejects and playlists classify_playlist
// does not know; counters of several playlists with the same family and team add up in one entry.
Tally tally_counters(const json& counters) {
    Tally tally;
    if (!counters.is_object()) {
        return tally;
    }
    for (const auto& [name, value] : counters.items()) {
        if (!value.is_number()) {
            continue;
        }
        const auto counter = parse_counter(name);
        if (!counter) {
            continue;
        }
        const auto playlist = classify_playlist(counter->playlist);
        if (!playlist) {
            continue;
        }
        tally[{playlist->family, playlist->team}].add(counter->stat, value.get<double>());
    }
    return tally;
}

// Each key joins the family word, the team word when there is a team, and the stat word with
// underscores; families without any tallied counter write nothing.
void add_playlist_counters(Answer& out, const Tally& tally, Family family) {
    const auto write = [&](Team team, const Figures& figures) {
        for (const Stat stat : stat_kinds) {
            std::string key(family_word(family));
            if (team != Team::none) {
                key += "_" + std::string(team_word(team));
            }
            key += "_" + std::string(stat_word(stat));
            out[key] = figure(figures, stat);
        }
    };
    for (const Team team : teams) {
        if (const auto found = tally.find({family, team}); found != tally.end()) {
            write(team, found->second);
        }
    }
    // The tally without a team (Team::none) is written after the four teams, with no team word in
    // its keys.
    if (const auto found = tally.find({family, Team::none}); found != tally.end()) {
        write(Team::none, found->second);
    }
}

// divisionName is null whenever division_name has no name for the index.
Answer division_object(int index, int division_count) {
    Answer division = Answer::object();
    division["index"] = index;
    if (auto name = division_name(index, division_count)) {
        division["divisionName"] = std::move(*name);
    } else {
        division["divisionName"] = nullptr;
    }
    return division;
}

// An entry counts as played only when lastUpdated is a string that does not start with "1970-".
bool has_played(const json& entry) {
    const auto updated = entry.find("lastUpdated");
    return updated != entry.end() && updated->is_string() &&
           !updated->get_ref<const std::string&>().starts_with("1970-");
}

// Zero for a missing member or one that is not an integer.
int integer_member(const json& entry, const char* name) {
    const auto found = entry.find(name);
    return found != entry.end() && found->is_number_integer() ? found->get<int>() : 0;
}

Answer ranked_mode(const RankedProgress& progress) {
    const json& entry = progress.entry;
    const int count = progress.division_count;
    const int current = integer_member(entry, "currentDivision");
    Answer mode = Answer::object();
    mode["rankingType"] = entry.value("rankingType", "");
    mode["trackguid"] = entry.value("trackguid", "");
    mode["currentDivision"] = division_object(current, count);
    mode["highestDivision"] = division_object(integer_member(entry, "highestDivision"), count);
    const auto ranking = entry.find("currentPlayerRanking");
    const bool placed = ranking != entry.end() && ranking->is_number_integer();
    // Divisions is_unreal accepts show the player's ranking after the name, as "name #123", and
    // only when a ranking is present; the others carry promotionProgress as a rounded percent
    // instead, 0.437 giving 44.
    if (is_unreal(current, count)) {
        if (placed) {
            mode["currentDivision"]["divisionName"] =
                *division_name(current, count) + " #" + std::to_string(ranking->get<long>());
        }
    } else {
        mode["promotionProgress"] = std::lround(100.0 * number_or_zero(entry, "promotionProgress"));
    }
    // Null when the entry has no integer ranking.
    mode["currentPlayerRanking"] = placed ? Answer(ranking->get<long>()) : Answer(nullptr);
    mode["lastUpdated"] = entry.value("lastUpdated", "");
    return mode;
}

Answer ranked_object(const std::vector<RankedProgress>& progress) {
    std::vector<const RankedProgress*> played;
    for (const auto& item : progress) {
        if (item.entry.is_object() && has_played(item.entry)) {
            played.push_back(&item);
        }
    }
    // Moves the "ranked-br-combined" entries to the front while the others keep the order the
    // provider gave.
    std::stable_partition(played.begin(), played.end(), [](const RankedProgress* item) {
        return item->entry.value("rankingType", "") == "ranked-br-combined";
    });
    Answer modes = Answer::array();
    for (const auto* item : played) {
        modes.push_back(ranked_mode(*item));
    }
    Answer ranked = Answer::object();
    ranked["modes"] = std::move(modes);
    return ranked;
}

}  // namespace

// Divides by losses, matches minus wins, floored at 1: with 5 kills, 3 matches and 3 wins the
// result is 5, not a division by zero.
double kd_ratio(double kills, double matches, double wins) {
    return kills / std::max(matches - wins, 1.0);
}

// A percent; matches is floored at 1, so no matches gives 0 rather than NaN.
double win_rate(double wins, double matches) { return wins / std::max(matches, 1.0) * 100.0; }

// UTC with milliseconds, truncated toward the earlier instant; the 24 characters of this form fit
// the 32-byte buffer.
std::string iso_text(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(when);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss time{millis - day};
    std::array<char, 32> text{};
    const auto length = std::snprintf(
        text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
        static_cast<int>(time.subseconds().count()));
    return {text.data(), static_cast<std::size_t>(length)};
}

std::string iso_now() { return iso_text(std::chrono::system_clock::now()); }

std::optional<Answer> build_fortnite_api_answer(const json& payload,
                                                const std::string& fetched_at) {
    // Nothing when the payload, its data or data.account is not an object; a missing account
    // becomes an empty object, so id and name fall back to empty strings.
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto data = payload.find("data");
    if (data == payload.end() || !data->is_object()) {
        return std::nullopt;
    }
    const json& account = data->value("account", json::object());
    if (!account.is_object()) {
        return std::nullopt;
    }
    Answer answer = Answer::object();
    answer["data"] =
        data_object({account.value("id", std::string()), account.value("name", std::string())},
                    "fortnite-api", fetched_at);
    const json* all = nullptr;
    if (const auto stats = data->find("stats"); stats != data->end() && stats->is_object()) {
        if (const auto found = stats->find("all"); found != stats->end() && found->is_object()) {
            all = &*found;
        }
    }
    // Without stats.all the answer still comes back, with an empty stats object.
    for (const char* team : {"solo", "duo", "trio", "squad"}) {
        if (all == nullptr) {
            break;
        }
        const auto mode = all->find(team);
        if (mode == all->end() || !mode->is_object()) {
            continue;
        }
        // Missing counts become zero here, so a team present with no figures still gets a mode
        // with kd and winRate of 0.
        const Figures figures{number_or_zero(*mode, "kills"), number_or_zero(*mode, "wins"),
                              number_or_zero(*mode, "matches"),
                              number_or_zero(*mode, "minutesPlayed")};
        answer["data"]["stats"][team] = mode_object(figures);
    }
    integral_numbers(answer);
    return answer;
}

Answer build_epic_answer(const AccountInfo& account, const json& counters,
                         const std::optional<std::vector<RankedProgress>>& ranked,
                         const std::string& fetched_at) {
    const Tally tally = tally_counters(counters);
    Answer answer = Answer::object();
    answer["data"] = data_object(account, "epic", fetched_at);
    Answer& stats = answer["data"]["stats"];

    // all sums every family, ranked included; ranked_total sums the ranked family only.
    Figures all;
    Figures ranked_total;
    bool any_ranked = false;
    for (const auto& [key, figures] : tally) {
        all.add(figures);
        if (key.first == Family::ranked) {
            ranked_total.add(figures);
            any_ranked = true;
        }
    }
    // "all" appears only when at least one counter was tallied; named team modes come from battle
    // royale only.
    if (!tally.empty()) {
        stats["all"] = mode_object(all);
    }
    for (const Team team : teams) {
        if (const auto found = tally.find({Family::battle_royale, team}); found != tally.end()) {
            stats[std::string(team_word(team))] = mode_object(found->second);
        }
    }
    if (any_ranked) {
        stats["ranked"] = mode_object(ranked_total);
    }

    Answer playlist_stats = Answer::object();
    for (const Family family : playlist_families) {
        add_playlist_counters(playlist_stats, tally, family);
    }
    answer["playlistStats"] = std::move(playlist_stats);
    // Written only when progress was given; a list with no played entry yields an empty modes
    // array.
    if (ranked) {
        answer["ranked"] = ranked_object(*ranked);
    }
    integral_numbers(answer);
    return answer;
}

}  // namespace velkor::provider
