#pragma once

#include <optional>
#include <string_view>

namespace velkor::provider {

// The disjoint families the answer reports, so that nothing is counted twice in `all`.
enum class Family { battle_royale, zero_build, reload, fortnite_og, ranked };
enum class Team { none, solo, duo, trio, squad };

struct PlaylistClass {
    Family family;
    Team team;
};

// Which family a playlist id counts in: base build modes, zero build, Reload, OG or ranked
// (every "habanero" playlist, Reload and OG ones included). Bot lobbies, limited-time modes,
// creative and unknown ids count nowhere.
std::optional<PlaylistClass> classify_playlist(std::string_view playlist_id);

enum class Stat { kills, wins, matches, minutes };

struct Counter {
    Stat stat;
    std::string_view playlist;
};

// Splits an Epic counter "br_<stat>_<input>_m0_<playlist>" into what the answer uses; other
// counters (placements other than 1st, score, last change, pass levels) give nothing.
std::optional<Counter> parse_counter(std::string_view name);

std::string_view family_word(Family family);  // "zerobuild", "reload", "fortniteog", ...
std::string_view team_word(Team team);        // "solo", "duo", "trio", "squad", ""
std::string_view stat_word(Stat stat);        // "kills", "wins", "matchesplayed", "minutesplayed"

}  // namespace velkor::provider
