#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::json {

// Deepest nesting of arrays and objects a decoded text may have.
inline constexpr std::size_t max_nesting_depth = 127;

// Most values (containers, members and elements, at every depth) a decoded text may hold.
// Each decoded value costs far more memory than its text: 8 MiB of "[[],[],...]" would take
// hundreds of megabytes. The backend's answers hold a few thousand.
inline constexpr std::size_t max_value_count = 500'000;

// Decodes one whole text as standard JSON (RFC 8259): one value, with only JSON whitespace
// around it. Empty texts, trailing data, invalid UTF-8, a byte order mark, numbers beyond the
// double range, nesting deeper than max_nesting_depth and more than max_value_count values are
// refused. Within an object, the last
// of several members with the same name wins. Integers that fit in 64 bits (signed or unsigned)
// stay integers; every other number becomes the nearest double.
std::optional<nlohmann::json> decode(std::string_view text);

// Writes a value as compact JSON: no whitespace, object members in ascending byte order of their
// UTF-8 names, integers exact, other numbers in the shortest form that reads back to the same
// double. Strings must hold valid UTF-8 (decode guarantees it).
std::string encode(const nlohmann::json& value);

}  // namespace velkor::json
