/*
 * Text helpers for HTTP exchanges: percent-encoding of URL parts, reading a Retry-After delta, and
 * reading the leading UTC date-time of an ISO 8601 text. Each is a pure function of its input. The
 * ISO reader checks the shape first, then pulls fixed-width numbers through digits.
 */
#include "provider/http_text.h"

#include <array>
#include <charconv>

namespace velkor::provider {
namespace {

bool is_unreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// The decimal number of exactly `width` digits at `at`, or nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    if (at + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    const char* first = text.data() + at;
    const auto [stop, error] = std::from_chars(first, first + width, value);
    // Requiring the parse to consume exactly `width` characters refuses a partial read, such as a
    // non-digit inside the field.
    if (error != std::errc{} || stop != first + width) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr std::array<char, 16> hex_digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    // At worst every byte becomes three characters, so one reservation is enough.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High nibble then low, in uppercase: a space (0x20) becomes %20, and byte 0xC3
            // becomes %C3.
            out.push_back(hex_digits[byte >> 4U]);
            out.push_back(hex_digits[byte & 0x0FU]);
        }
    }
    return out;
}

long parse_retry_after(std::string_view value) {
    long seconds = 0;
    const auto* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, seconds);
    // The empty check covers an absent header. A trailing character as in "5s", a negative value
    // or one that overflows long also gives 0, which callers treat as no hint.
    if (value.empty() || error != std::errc{} || stop != end || seconds < 0) {
        return 0;
    }
    return seconds;
}

std::optional<std::chrono::system_clock::time_point> parse_iso_instant(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS": the separators at their places, the numbers between them.
    constexpr std::string_view shape = "0000-00-00T00:00:00";
    if (text.size() < shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A '0' in the shape matches any digit, and every other shape character must match
        // exactly. Text past the shape, such as ".417Z", is never examined.
        const bool fits = shape[i] == '0' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
        if (!fits) {
            return std::nullopt;
        }
    }
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year},
                              std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // date.ok() rejects impossible days such as 02-30. A second of 60 is accepted and simply
    // carries into the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
}

}  // namespace velkor::provider
