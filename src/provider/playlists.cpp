/*
 * Sorts Epic playlist ids into the disjoint families the answer reports, and splits stat counter
 * names into a stat and a playlist. classify_playlist lowercases the id, strips "playlist_", drops
 * excluded ids, then tests the families in a fixed order where the first match wins. parse_counter
 * keeps only kills, wins, matches and minutes counters from the three known inputs. The word
 * functions give each enum value its text.
 */
#include "provider/playlists.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace velkor::provider {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

Team team_in(std::string_view id) {
    // "trios" and "squads" hold their singular; none of the words holds another.
    static constexpr std::array<std::pair<std::string_view, Team>, 4> team_words{{
        {"solo", Team::solo},
        {"duo", Team::duo},
        {"trio", Team::trio},
        {"squad", Team::squad},
    }};
    for (const auto& [word, team] : team_words) {
        if (contains(id, word)) {
            return team;
        }
    }
    // An id holding none of the team words gives Team::none. Ranked, Reload and OG keep such ids;
    // zero build drops them.
    return Team::none;
}

// Only these four exact ids count as base Battle Royale. Any other id without a family code counts
// nowhere.
std::optional<Team> base_team(std::string_view id) {
    if (id == "defaultsolo") {
        return Team::solo;
    }
    if (id == "defaultduo") {
        return Team::duo;
    }
    if (id == "trios") {
        return Team::trio;
    }
    if (id == "defaultsquad") {
        return Team::squad;
    }
    return std::nullopt;
}

// Checked before every family, so even a ranked or zero build id holding one of these words counts
// nowhere.
bool counts_nowhere(std::string_view id) {
    return contains(id, "bots") || contains(id, "creative") || contains(id, "playground");
}

// ASCII-only lowering: bytes outside A–Z, including UTF-8 bytes, pass through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

}  // namespace

std::optional<PlaylistClass> classify_playlist(std::string_view playlist_id) {
    const std::string lowered = lower(playlist_id);
    std::string_view id = lowered;
    if (!id.starts_with("playlist_")) {
        return std::nullopt;
    }
    // Example: "Playlist_NoBuildBR_Duo" is lowered and stripped to "nobuildbr_duo", which is
    // classed as zero build, duo.
    id.remove_prefix(std::string_view("playlist_").size());
    if (counts_nowhere(id)) {
        return std::nullopt;
    }
    // Ranked first: its Reload and OG ladders carry the other families' code names too.
    if (contains(id, "habanero") || contains(id, "ranked")) {
        return PlaylistClass{Family::ranked, team_in(id)};
    }
    if (contains(id, "blastberry") || contains(id, "sunflower")) {
        return PlaylistClass{Family::reload, team_in(id)};
    }
    if (contains(id, "figment")) {
        return PlaylistClass{Family::fortnite_og, team_in(id)};
    }
    if (id.starts_with("nobuildbr_")) {
        const Team team = team_in(id);
        if (team == Team::none) {
            return std::nullopt;
        }
        return PlaylistClass{Family::zero_build, team};
    }
    if (const auto team = base_team(id)) {
        return PlaylistClass{Family::battle_royale, *team};
    }
    return std::nullopt;
}

// The returned playlist is a view into `name`, so the caller's string must outlive the Counter.
std::optional<Counter> parse_counter(std::string_view name) {
    if (!name.starts_with("br_")) {
        return std::nullopt;
    }
    name.remove_prefix(3);
    const auto stat_end = name.find('_');
    if (stat_end == std::string_view::npos) {
        return std::nullopt;
    }
    const auto stat = name.substr(0, stat_end);
    const auto marker = name.find("_m0_", stat_end);
    if (marker == std::string_view::npos) {
        return std::nullopt;
    }
    // Example: "br_kills_gamepad_m0_playlist_defaultsolo" gives stat "kills", input "gamepad" and
    // playlist "playlist_defaultsolo". The playlist keeps its prefix, as classify_playlist
    // expects.
    const auto input = name.substr(stat_end + 1, marker - stat_end - 1);
    if (input != "keyboardmouse" && input != "gamepad" && input != "touch") {
        return std::nullopt;
    }
    const auto playlist = name.substr(marker + 4);
    if (stat == "kills") {
        return Counter{Stat::kills, playlist};
    }
    if (stat == "placetop1") {
        return Counter{Stat::wins, playlist};
    }
    if (stat == "matchesplayed") {
        return Counter{Stat::matches, playlist};
    }
    if (stat == "minutesplayed") {
        return Counter{Stat::minutes, playlist};
    }
    return std::nullopt;
}

std::string_view family_word(Family family) {
    switch (family) {
        case Family::battle_royale:
            return "br";
        case Family::zero_build:
            return "zerobuild";
        case Family::reload:
            return "reload";
        case Family::fortnite_og:
            return "fortniteog";
        case Family::ranked:
            return "ranked";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "";
}

std::string_view team_word(Team team) {
    switch (team) {
        case Team::none:
            return "";
        case Team::solo:
            return "solo";
        case Team::duo:
            return "duo";
        case Team::trio:
            return "trio";
        case Team::squad:
            return "squad";
    }
    return "";
}

std::string_view stat_word(Stat stat) {
    switch (stat) {
        case Stat::kills:
            return "kills";
        case Stat::wins:
            return "wins";
        case Stat::matches:
            return "matchesplayed";
        case Stat::minutes:
            return "minutesplayed";
    }
    return "";
}

}  // namespace velkor::provider
