#pragma once

#include <cstddef>
#include <string_view>

// Reading UTF-8 as Unicode's table of well-formed byte sequences has it (RFC 3629): no overlong
// forms, no surrogates, nothing above U+10FFFF. The one reader for every part of the host that
// checks or converts text.
namespace velkor {

inline constexpr char32_t replacement_character = 0xFFFD;

struct Utf8Read {
    char32_t code;
    // Bytes taken: the whole sequence, or for an ill-formed one its longest well-formed start
    // (at least one byte), so that the byte that broke it is read anew.
    std::size_t length;
    bool well_formed;
};

// The code point at the start of `bytes`, which must not be empty; an ill-formed sequence reads
// as U+FFFD, as Windows' own conversion reads it.
Utf8Read read_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// C0 and C1 controls and DEL.
constexpr bool is_control_character(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The marks, embeddings, overrides and isolates of Unicode's bidirectional algorithm: in a
// player's name they could make the text around it read backwards or hide part of it.
constexpr bool is_bidi_formatting(char32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace velkor
