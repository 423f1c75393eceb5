/*
 * Maps a ranked division index to its French name, using an 18- or 22-entry table chosen by the
 * track's division count. Indices 0 to 14 are five tiers of three steps each. The last index is
 * Irréel. The indices between are Élite and Champion: one entry each in the 18 table, three steps
 * each in the 22 table.
 */
#include "provider/divisions.h"

#include <array>
#include <string_view>

namespace velkor::provider {
namespace {

constexpr std::array<std::string_view, 5> tiered_names{"Bronze", "Argent", "Or", "Platine",
                                                       "Diamant"};
constexpr std::array<std::string_view, 3> steps{"I", "II", "III"};

std::string tiered(std::string_view tier, int step) {
    return std::string(tier) + " " + std::string(steps.at(static_cast<std::size_t>(step)));
}

// Any count other than 22 falls back to the 18 table, so an unexpected count never widens the
// valid range.
int table_size(int division_count) { return division_count == 22 ? 22 : 18; }

}  // namespace

bool is_unreal(int index, int division_count) { return index == table_size(division_count) - 1; }

std::optional<std::string> division_name(int index, int division_count) {
    const int size = table_size(division_count);
    if (index < 0 || index >= size) {
        return std::nullopt;
    }
    if (index < 15) {
        return tiered(tiered_names.at(static_cast<std::size_t>(index / 3)), index % 3);
    }
    if (index == size - 1) {
        return "Irréel";
    }
    if (size == 18) {
        return index == 15 ? "Élite" : "Champion";
    }
    if (index < 18) {
        return tiered("Élite", index - 15);
    }
    // Example on the 22 table: index 19 gives tiered("Champion", 1), that is "Champion II"; index
    // 21 was already returned above as Irréel.
    return tiered("Champion", index - 18);
}

}  // namespace velkor::provider
