#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkor::updater {

// Decodes the standard, padded Base64 alphabet (RFC 4648 section 4) and nothing else: no
// URL-safe characters, no missing or extra padding, no blanks or line breaks, no stray bits.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace velkor::updater
