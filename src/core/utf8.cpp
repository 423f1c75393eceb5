/*
 * Decodes one UTF-8 sequence at a time: read_lead sorts the first byte into a Lead that says how
 * many continuation bytes follow, the allowed range of the second byte and the payload bits, and
 * read_utf8 checks the continuations and folds them in. is_valid_utf8 walks a whole string by
 * repeated calls to read_utf8.
 */
#include "core/utf8.h"

namespace velkor {

namespace {

struct Lead {
    std::size_t continuations;
    // The second byte's range, narrower than 80..BF where it rules out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char second_low;
    unsigned char second_high;
    char32_t bits;
};

// False for a byte that cannot start a sequence.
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
        // C0, C1, F5 to FF and lone continuation bytes 80 to BF land here, and each reads as one
        // ill-formed byte.
        return false;
    }
    return true;
}

}  // namespace

Utf8Read read_utf8(std::string_view bytes) {
    Lead lead{};
    if (!read_lead(static_cast<unsigned char>(bytes[0]), lead)) {
        return {replacement_character, 1, false};
    }
    char32_t code = lead.bits;
    std::size_t at = 1;
    // For E2 82 AC the bits start at 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C
    // = 0x20AC; only the first continuation uses the narrowed range.
    for (std::size_t i = 0; i < lead.continuations; ++i, ++at) {
        const unsigned char low = i == 0 ? lead.second_low : 0x80;
        const unsigned char high = i == 0 ? lead.second_high : 0xBF;
        if (at == bytes.size()) {
            return {replacement_character, at, false};
        }
        const auto next = static_cast<unsigned char>(bytes[at]);
        // ED A0 80 fails here at its second byte, so the length is 1 and A0 is then read again on
        // its own as an ill-formed byte.
        if (next < low || next > high) {
            return {replacement_character, at, false};
        }
        code = (code << 6U) | (next & 0x3FU);
    }
    return {code, at, true};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Read read = read_utf8(bytes);
        if (!read.well_formed) {
            return false;
        }
        bytes.remove_prefix(read.length);
    }
    return true;
}

}  // namespace velkor
