/*
 * Cleans a page's UTF-8 into one UTF-16 line for a notification. Surrogate pairs are copied whole.
 * Line breaks and tabs become spaces, and other control and bidirectional formatting characters
 * are dropped. A result that is too long is cut and ended with an ellipsis.
 */
#include "platform/notification_text.h"

#include "core/utf8.h"

namespace velkor::platform {

namespace {

constexpr Utf16Char ellipsis = 0x2026;

bool is_high_surrogate(Utf16Char unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

Utf16String notification_line(std::string_view utf8, std::size_t max_units) {
    const Utf16String wide = widen(utf8);
    Utf16String kept;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const Utf16Char unit = wide[i];
        // A pair stays a pair; widen makes no lone surrogate.
        if (is_high_surrogate(unit) && i + 1 < wide.size()) {
            kept.push_back(unit);
            kept.push_back(wide[++i]);
            continue;
        }
        const auto c = static_cast<char32_t>(unit);
        if (c == U'\n' || c == U'\r' || c == U'\t') {
            kept.push_back(u' ');
        } else if (!is_control_character(c) && !is_bidi_formatting(c)) {
            kept.push_back(unit);
        }
    }
    if (kept.size() <= max_units || max_units == 0) {
        return max_units == 0 ? Utf16String() : kept;
    }
    std::size_t cut = max_units - 1;  // room for the ellipsis
    // Example: with max_units 5, units 0 to 3 are kept, then the ellipsis. If unit 3 is a high
    // surrogate, the cut falls before it, so no half pair is left.
    if (cut > 0 && is_high_surrogate(kept[cut - 1])) {
        --cut;
    }
    kept.resize(cut);
    kept.push_back(ellipsis);
    return kept;
}

}  // namespace velkor::platform
