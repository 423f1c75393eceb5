#include "backend/name_path.h"

#include <cstdint>
#include <optional>

namespace velkor::backend {
namespace {

std::string_view path_of(std::string_view target) {
    const auto query = target.find('?');
    return query == std::string_view::npos ? target : target.substr(0, query);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>((high << 4) | low));
        i += 2;
    }
    return out;
}

// Decodes one code point at `i`, advancing it; nullopt on any malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + k);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return value;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode's simple case folding, for the blocks below only; any other letter is kept as it
// is, which at worst keeps two spellings of one name apart.
char32_t fold_code_point(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // İ has no simple folding (only Turkish lower-cases it, to i): folding it onto its even
    // neighbour ı made two players' names one.
    if (c == 0x130) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    const auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

NameRefused bad_name() {
    return {400,
            "Nom de joueur invalide : il doit tenir en 64 octets d’UTF-8 valide, sans caractère "
            "de contrôle."};
}

}  // namespace

Route route_of(std::string_view target) {
    const auto path = path_of(target);
    if (!path.starts_with(kStatsPrefix)) return Route::other;
    return path.substr(kStatsPrefix.size()).find('/') == std::string_view::npos ? Route::stats
                                                                                : Route::other;
}

std::variant<StatsName, NameRefused> decode_stats_name(std::string_view target) {
    const auto segment = path_of(target).substr(kStatsPrefix.size());
    if (segment.empty()) return NameRefused{404, "Nom de joueur manquant."};
    auto decoded = percent_decode(segment);
    if (!decoded || decoded->size() > kMaxNameBytes || !is_valid_utf8(*decoded)) {
        return bad_name();
    }
    std::size_t i = 0;
    while (i < decoded->size()) {
        if (is_control(*next_code_point(*decoded, i))) return bad_name();
    }
    StatsName result{.name = std::move(*decoded), .cache_key = {}};
    result.cache_key = fold_case(result.name);
    return result;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!next_code_point(text, i)) return false;
    }
    return true;
}

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = next_code_point(text, i);
        if (!c) {
            out.push_back(text[i++]);
            continue;
        }
        append_utf8(out, fold_code_point(*c));
    }
    return out;
}

}  // namespace velkor::backend
