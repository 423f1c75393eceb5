/*
 * Turns a request target into what it asks for: its route, a checked player name on a platform, or
 * an account id, together with the cache key its answers are kept under. A name is percent-decoded
 * once and limited to 64 bytes. It must be strict UTF-8 with no control character, and it is
 * case-folded for the key. Console names and ids get a kind word and a 0x1F separator in front of
 * the key, which `subject_of` splits off again. One UTF-8 reader, `next_code_point`, serves
 * validation, the control check and folding alike.
 */
#include "backend/name_path.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velkor::backend {
namespace {

std::string_view path_of(std::string_view target) {
    // Everything from the first '?' on is the query. With no '?', the whole target is the path.
    const auto query = target.find('?');
    return query == std::string_view::npos ? target : target.substr(0, query);
}

// Returns -1 for any character that is not a hex digit, so callers test for a negative result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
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
        // A '%' needs two characters after it. "ab%4" and a lone "%" are refused, while "%41"
        // becomes "A"; a '+' is kept as it is.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Two hex digits make one byte: "%C3%A9" gives 0xC3 0xA9, the UTF-8 of é. Any byte can
        // come out, NUL included, and later checks decide whether it is allowed.
        out.push_back(static_cast<char>((high << 4) | low));
        i += 2;
    }
    return out;
}

// Decodes one code point at `i`, advancing it; nullopt on any malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    // Callers only pass an `i` inside the text, since the lead byte is read without a bounds
    // check.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead byte's high bits give the sequence length. A continuation byte (0x80–0xBF) or any
    // byte from 0xF8 up used as a lead falls to the final else and is refused.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1FU;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0FU;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07U;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused, not read past the end.
    if (i + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3FU);
    }
    // `minimum` refuses overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to the
    // surrogate 0xD800 and is refused too.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return value;
}

// C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode's simple case folding, for the blocks below only; any other letter is kept as it
// is, which at worst keeps two spellings of one name apart.
char32_t fold_code_point(char32_t c) {
    if (c >= 'A' && c <= 'Z') {
        return c + 0x20;
    }
    // İ has no simple folding (only Turkish lower-cases it, to i): folding it onto its even
    // neighbour ı made two players' names one.
    if (c == 0x130) {
        return c;
    }
    // Latin-1 capitals À–Þ move up by 0x20 to à–þ. 0xD7, the multiplication sign, has no case and
    // is skipped.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return c + 0x20;
    }
    // In these Latin Extended-A runs capitals sit on even code points and their small forms on the
    // next one: 0x100 folds to 0x101.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return (c % 2 == 0) ? c + 1 : c;
    }
    // Here capitals sit on odd code points instead: 0x139 folds to 0x13A, while 0x13A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return (c % 2 == 1) ? c + 1 : c;
    }
    // The small form of this capital lies back in Latin-1, at 0xFF.
    if (c == 0x178) {
        return 0xFF;
    }
    // Greek capitals fold by 0x20. 0x3A2 is unassigned and is left alone.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) {
        return c + 0x20;
    }
    // Basic Cyrillic capitals fold by 0x20. Their small forms 0x430–0x44F sit just past this
    // range, so the range test never sees them.
    if (c >= 0x410 && c <= 0x42F) {
        return c + 0x20;
    }
    // Cyrillic 0x400–0x40F fold to 0x450–0x45F.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    return c;
}

// Encodes one code point up to 0x10FFFF, as `next_code_point` decodes it: 0xE9 becomes C3 A9.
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

// Between a cache key's kind and its name or id. Names never hold a control character, so a
// key with it is never an Epic name's.
constexpr char key_separator = '\x1f';

NameRefused bad_platform() {
    return {400, "Plateforme inconnue : seules psn et xbl sont acceptées."};
}

// Only A–F change, because digits and a–f are already as wanted.
std::string lowered_hex(std::string_view digits) {
    std::string out(digits);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The `platform` parameter of the query: absent means Epic; psn or xbl once; anything else,
// or the parameter twice, is refused.
std::optional<Platform> platform_of(std::string_view target) {
    const auto query_at = target.find('?');
    if (query_at == std::string_view::npos) {
        return Platform::epic;
    }
    auto query = target.substr(query_at + 1);
    std::optional<Platform> found;
    bool seen = false;
    while (!query.empty()) {
        // Pairs are split on '&' and the key is compared exactly. The value is neither
        // percent-decoded nor case-folded, so "platform=PSN", "platform=" and a bare "platform"
        // are all refused.
        const auto end = query.find('&');
        const auto pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) != "platform") {
            continue;
        }
        if (seen) {
            return std::nullopt;
        }
        seen = true;
        const auto value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (value == "psn") {
            found = Platform::psn;
        } else if (value == "xbl") {
            found = Platform::xbl;
        } else {
            return std::nullopt;
        }
    }
    // A query with no `platform` key, such as "?x=1", means Epic.
    return seen ? found : Platform::epic;
}

}  // namespace

Route route_of(std::string_view target) {
    const auto path = path_of(target);
    // The by-id prefix is tested first because it also begins with the stats prefix.
    // "/v1/stats/id" without a trailing slash is a stats request for a player named id.
    // "/v1/stats/id/" goes by id with an empty segment, which the id check then refuses for its
    // length.
    if (path.starts_with(stats_by_id_prefix)) {
        return path.substr(stats_by_id_prefix.size()).find('/') == std::string_view::npos
                   ? Route::stats_by_id
                   : Route::other;
    }
    if (!path.starts_with(stats_prefix)) {
        return Route::other;
    }
    // "/v1/stats/a/b" has a second segment and is neither route.
    return path.substr(stats_prefix.size()).find('/') == std::string_view::npos ? Route::stats
                                                                                : Route::other;
}

std::string_view platform_word(Platform platform) {
    switch (platform) {
        case Platform::psn:
            return "psn";
        case Platform::xbl:
            return "xbl";
        case Platform::epic:
            break;
    }
    return "epic";
}

std::variant<StatsName, NameRefused> decode_stats_name(std::string_view target) {
    // The platform is checked first, so a bad platform is reported even when the name is bad too.
    auto platform = platform_of(target);
    if (!platform) {
        return bad_platform();
    }
    // Expects a target whose route is stats, so the prefix is there to skip.
    const auto segment = path_of(target).substr(stats_prefix.size());
    if (segment.empty()) {
        return NameRefused{404, "Nom de joueur manquant."};
    }
    auto decoded = percent_decode(segment);
    // The byte limit applies after decoding: 32 copies of é (two bytes each) fit in 64 bytes, 33
    // do not.
    if (!decoded || decoded->size() > max_name_bytes || !is_valid_utf8(*decoded)) {
        return bad_name();
    }
    std::size_t i = 0;
    while (i < decoded->size()) {
        // The dereference always has a value here, since the whole name has just passed
        // `is_valid_utf8`.
        if (is_control(*next_code_point(*decoded, i))) {
            return bad_name();
        }
    }
    StatsName result{
        .name = std::move(*decoded), .cache_key = {}, .platform = *platform, .account_id = {}};
    // The key is folded so that "Abc" and "ABC" share one cache entry. `name` keeps the spelling
    // as given for the provider.
    result.cache_key = fold_case(result.name);
    if (*platform != Platform::epic) {
        // A console key is the platform word, 0x1F, then the folded name. An Epic name's key is
        // the folded name alone.
        result.cache_key = std::string(platform_word(*platform)) + key_separator + result.cache_key;
    }
    return result;
}

std::variant<StatsName, NameRefused> decode_account_id(std::string_view target) {
    const auto segment = path_of(target).substr(stats_by_id_prefix.size());
    // Hex digits of either case are accepted and lowered, so one id written in two cases shares
    // one key.
    if (segment.size() != account_id_digits ||
        !std::all_of(segment.begin(), segment.end(), [](char c) { return hex_value(c) >= 0; })) {
        return NameRefused{400,
                           "Identifiant de compte invalide : il doit compter 32 chiffres "
                           "hexadécimaux."};
    }
    // An id request leaves `name` empty and the platform at its Epic default.
    StatsName result;
    result.account_id = lowered_hex(segment);
    result.cache_key = std::string("id") + key_separator + result.account_id;
    return result;
}

KeySubject subject_of(std::string_view cache_key) {
    // The split is at the first separator. "psn" 0x1F "abc" gives console_name "abc", a key
    // starting "id" 0x1F gives account_id, and a key without a separator is an Epic name as a
    // whole.
    const auto separator = cache_key.find(key_separator);
    if (separator == std::string_view::npos) {
        return {KeySubject::Kind::epic_name, cache_key};
    }
    const auto kind = cache_key.substr(0, separator) == "id" ? KeySubject::Kind::account_id
                                                             : KeySubject::Kind::console_name;
    return {kind, cache_key.substr(separator + 1)};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    // Stops at the first malformed sequence. Empty text counts as valid.
    while (i < text.size()) {
        if (!next_code_point(text, i)) {
            return false;
        }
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
            // On a malformed sequence, `next_code_point` leaves `i` where it was, so the byte is
            // copied raw and `i` moves on by one, which keeps the loop finite.
            out.push_back(text[i++]);
            continue;
        }
        append_utf8(out, fold_code_point(*c));
    }
    return out;
}

}  // namespace velkor::backend
