#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::app {

// The largest picture the page may hand over to be saved. The share card is a few hundred
// kilobytes; the bound only keeps a faulty or hostile call from filling memory or the disk.
inline constexpr std::size_t max_png_bytes = std::size_t{8} * 1024 * 1024;

// The bytes of a PNG picture sent as standard, padded Base64 (RFC 4648 section 4, no blanks),
// or nothing when the text is not that, decodes to more than max_png_bytes, or does not start
// with the PNG signature.
std::optional<std::string> png_from_base64(std::string_view text);

}  // namespace velkor::app
