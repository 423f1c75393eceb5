#include "platform/utf16.h"

#include <cstddef>
#include <cstdint>

namespace velkor::platform {

namespace {

constexpr char32_t replacement = 0xFFFD;

struct Lead {
    std::size_t continuations;
    // The second byte's range, narrower than 80..BF where it rules out overlong forms,
    // surrogates and values above U+10FFFF (Unicode's table of well-formed byte sequences).
    unsigned char second_low;
    unsigned char second_high;
    char32_t bits;
};

// Nothing for a byte that cannot start a sequence.
bool read_lead(unsigned char byte, Lead& lead) {
    if (byte < 0x80) {
        lead = {0, 0, 0, byte};
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        lead = {1, 0x80, 0xBF, static_cast<char32_t>(byte & 0x1FU)};
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        lead = {2, static_cast<unsigned char>(byte == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(byte == 0xED ? 0x9F : 0xBF),
                static_cast<char32_t>(byte & 0x0FU)};
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        lead = {3, static_cast<unsigned char>(byte == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(byte == 0xF4 ? 0x8F : 0xBF),
                static_cast<char32_t>(byte & 0x07U)};
    } else {
        return false;
    }
    return true;
}

// The code point at `at`, moving `at` past it; an ill-formed sequence gives U+FFFD and moves
// past its longest well-formed start only, so the byte that broke it is read anew.
char32_t decode_one(std::string_view text, std::size_t& at) {
    const auto byte = static_cast<unsigned char>(text[at++]);
    Lead lead{};
    if (!read_lead(byte, lead)) {
        return replacement;
    }
    char32_t code = lead.bits;
    for (std::size_t i = 0; i < lead.continuations; ++i) {
        const unsigned char low = i == 0 ? lead.second_low : 0x80;
        const unsigned char high = i == 0 ? lead.second_high : 0xBF;
        if (at == text.size()) {
            return replacement;
        }
        const auto next = static_cast<unsigned char>(text[at]);
        if (next < low || next > high) {
            return replacement;
        }
        code = (code << 6U) | (next & 0x3FU);
        ++at;
    }
    return code;
}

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
    std::size_t at = 0;
    while (at < utf8.size()) {
        const char32_t code = decode_one(utf8, at);
        if (code < 0x10000) {
            out.push_back(static_cast<Utf16Char>(code));
        } else {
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
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[at]));
        if (is_high_surrogate(unit) && at + 1 < utf16.size()) {
            const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[at + 1]));
            if (is_low_surrogate(next)) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10U) + (next - 0xDC00));
                ++at;
                continue;
            }
        }
        append_utf8(out, is_high_surrogate(unit) || is_low_surrogate(unit) ? replacement : unit);
    }
    return out;
}

}  // namespace velkor::platform
