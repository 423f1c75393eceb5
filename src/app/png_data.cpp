#include "app/png_data.h"

#include <array>
#include <cstdint>

namespace velkor::app {

namespace {

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};

// The value of a Base64 digit, or -1 for any other character (padding included).
int digit_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Appends the bytes of one quartet; false when it is not a valid one. Only the last quartet
// may carry padding, and the bits the padding leaves over must be zero.
bool decode_quartet(std::string_view quartet, bool last, std::string& out) {
    std::array<int, 4> values{};
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (quartet[i] == '=') {
            ++padding;
            values[i] = 0;
            continue;
        }
        if (padding > 0) {
            return false;  // a digit after padding
        }
        values[i] = digit_value(quartet[i]);
        if (values[i] < 0) {
            return false;
        }
    }
    if (padding > 2 || (padding > 0 && !last)) {
        return false;
    }
    const auto bits = (static_cast<std::uint32_t>(values[0]) << 18U) |
                      (static_cast<std::uint32_t>(values[1]) << 12U) |
                      (static_cast<std::uint32_t>(values[2]) << 6U) |
                      static_cast<std::uint32_t>(values[3]);
    const std::uint32_t stray = padding == 2   ? (bits & 0xFFFFU)
                                : padding == 1 ? (bits & 0xFFU)
                                               : 0U;
    if (stray != 0) {
        return false;
    }
    out.push_back(static_cast<char>((bits >> 16U) & 0xFFU));
    if (padding < 2) {
        out.push_back(static_cast<char>((bits >> 8U) & 0xFFU));
    }
    if (padding < 1) {
        out.push_back(static_cast<char>(bits & 0xFFU));
    }
    return true;
}

}  // namespace

std::optional<std::string> png_from_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > max_png_bytes + 2) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        if (!decode_quartet(text.substr(at, 4), at + 4 == text.size(), bytes)) {
            return std::nullopt;
        }
    }
    if (bytes.size() > max_png_bytes || !bytes.starts_with(png_signature)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace velkor::app
