/*
 * Converts between UTF-8 and UTF-16. widen decodes with read_utf8 and splits code points above
 * U+FFFF into surrogate pairs. narrow joins pairs back and encodes each code point with
 * append_utf8. Any unpaired surrogate becomes the replacement character.
 */
#include "platform/utf16.h"

#include <cstddef>
#include <cstdint>

#include "core/utf8.h"

namespace velkor::platform {

namespace {

// Picks the 1 to 4 byte form by range. Example: U+00E9 is below 0x800, so it gives 0xC0|3 = 0xC3,
// then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t code) {
    const auto put = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    const auto value = static_cast<std::uint32_t>(code);
    if (value < 0x80) {
        put(value);
    } else if (value < 0x800) {
        put(0xC0U | (value >> 6U));
        put(0x80U | (value & 0x3FU));
    } else if (value < 0x10000) {
        put(0xE0U | (value >> 12U));
        put(0x80U | ((value >> 6U) & 0x3FU));
        put(0x80U | (value & 0x3FU));
    } else {
        put(0xF0U | (value >> 18U));
        put(0x80U | ((value >> 12U) & 0x3FU));
        put(0x80U | ((value >> 6U) & 0x3FU));
        put(0x80U | (value & 0x3FU));
    }
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

Utf16String widen(std::string_view utf8) {
    Utf16String out;
    out.reserve(utf8.size());
    for (std::string_view rest = utf8; !rest.empty();) {
        const Utf8Read read = read_utf8(rest);
        rest.remove_prefix(read.length);
        const char32_t code = read.code;
        if (code < 0x10000) {
            out.push_back(static_cast<Utf16Char>(code));
        } else {
            // Example: U+1F600 gives offset 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and
            // 0xDC00 + 0x200 = 0xDE00.
            const char32_t offset = code - 0x10000;
            out.push_back(static_cast<Utf16Char>(0xD800U + (offset >> 10U)));
            out.push_back(static_cast<Utf16Char>(0xDC00U + (offset & 0x3FFU)));
        }
    }
    return out;
}

std::string narrow(Utf16View utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t at = 0; at < utf16.size(); ++at) {
        // The value goes through uint16_t first, so it is always 0 to 0xFFFF whatever Utf16Char's
        // signedness.
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[at]));
        if (is_high_surrogate(unit) && at + 1 < utf16.size()) {
            const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[at + 1]));
            if (is_low_surrogate(next)) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10U) + (next - 0xDC00));
                ++at;
                continue;
            }
        }
        // A high surrogate without a low one after it, or a lone low surrogate, each become one
        // U+FFFD. The following unit is then read afresh.
        append_utf8(
            out, is_high_surrogate(unit) || is_low_surrogate(unit) ? replacement_character : unit);
    }
    return out;
}

}  // namespace velkor::platform
