#pragma once

#include <optional>
#include <string>

namespace velkor::provider {

// The French name of a ranked division. Epic's API gives only the index; the table depends on
// the track's division count (18 on older tracks, 22 since Élite and Champion got three
// steps each). Unreal is the last division of either table.
std::optional<std::string> division_name(int index, int division_count);

bool is_unreal(int index, int division_count);

}  // namespace velkor::provider
