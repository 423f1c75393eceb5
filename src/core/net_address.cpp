/*
 * Decides whether a numeric IPv4 or IPv6 address text lies outside the public internet. The public
 * entry strips a pair of brackets, tries the dotted IPv4 form first and then IPv6, and hands the
 * resulting bytes to the range check for that family. IPv6 forms that carry an IPv4 address defer
 * to the IPv4 check. The parsers share no state, and any text that neither of them accepts is
 * answered as internal.
 */
#include "core/net_address.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace velkor::net {
namespace {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    Ipv4 bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        const auto digits = text.substr(0, text.find('.'));
        unsigned value = 0;
        const auto* end = digits.data() + digits.size();
        if (digits.empty() || digits.size() > 3 ||
            std::from_chars(digits.data(), end, value).ptr != end || value > 255) {
            return std::nullopt;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits.size());
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return bytes;
}

// Reads colon-separated groups of up to four hex digits; an IPv4 tail is allowed at the end.
// Returns the 16-bit groups as bytes, or nothing when a group is malformed.
bool parse_ipv6_groups(std::string_view text, std::array<std::uint8_t, 16>& out,
                       std::size_t& count) {
    // Empty text yields zero bytes and succeeds, which is how an empty side of "::" is read. A
    // leading colon gives an empty group, and the call fails.
    count = 0;
    while (!text.empty()) {
        const auto group = text.substr(0, text.find(':'));
        if (group.find('.') != std::string_view::npos) {
            const auto tail = parse_ipv4(group);
            if (!tail || group.size() != text.size() || count + 4 > out.size()) {
                return false;
            }
            for (const auto byte : *tail) {
                out[count++] = byte;
            }
            return true;
        }
        unsigned value = 0;
        const auto* end = group.data() + group.size();
        if (group.empty() || group.size() > 4 ||
            std::from_chars(group.data(), end, value, 16).ptr != end || count + 2 > out.size()) {
            return false;
        }
        out[count++] = static_cast<std::uint8_t>(value >> 8U);
        out[count++] = static_cast<std::uint8_t>(value & 0xFFU);
        text.remove_prefix(group.size());
        if (!text.empty()) {
            text.remove_prefix(1);  // the colon
            if (text.empty()) {
                return false;  // a trailing single colon
            }
        }
    }
    return true;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    // A zone ("fe80::1%eth0") names an interface; the address is what precedes it.
    text = text.substr(0, text.find('%'));
    Ipv6 bytes{};
    const auto gap = text.find("::");
    std::array<std::uint8_t, 16> head{};
    std::array<std::uint8_t, 16> tail{};
    std::size_t head_count = 0;
    std::size_t tail_count = 0;
    if (gap == std::string_view::npos) {
        if (!parse_ipv6_groups(text, head, head_count) || head_count != bytes.size()) {
            return std::nullopt;
        }
        return head;
    }
    // With a gap, head and tail may hold at most 14 bytes, so "::" always stands for at least one
    // zero group. A second "::" leaves an empty group in the tail and fails. For "fe80::1", head
    // fe 80 goes to bytes 0-1 and tail 00 01 to bytes 14-15, with zeros between.
    if (!parse_ipv6_groups(text.substr(0, gap), head, head_count) ||
        !parse_ipv6_groups(text.substr(gap + 2), tail, tail_count) ||
        head_count + tail_count > bytes.size() - 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < head_count; ++i) {
        bytes[i] = head[i];
    }
    for (std::size_t i = 0; i < tail_count; ++i) {
        bytes[bytes.size() - tail_count + i] = tail[i];
    }
    return bytes;
}

bool is_internal_ipv4(const Ipv4& a) {
    // The masks take ranges: for 172.16/12, the second byte's top four bits match for 16 to 31;
    // for 100.64/10, its top two bits match for 64 to 127.
    return a[0] == 0 ||                              // "this network"
           a[0] == 127 ||                            // loopback
           a[0] == 10 ||                             // private
           (a[0] == 172 && (a[1] & 0xF0U) == 16) ||  // private 172.16/12
           (a[0] == 192 && a[1] == 168) ||           // private
           (a[0] == 169 && a[1] == 254) ||           // link-local
           (a[0] == 100 && (a[1] & 0xC0U) == 64) ||  // shared address space 100.64/10
           (a[0] >= 224);                            // multicast, reserved, broadcast
}

bool is_internal_ipv6(const Ipv6& a) {
    const auto zero_until = [&](std::size_t end) {
        for (std::size_t i = 0; i < end; ++i) {
            if (a[i] != 0) {
                return false;
            }
        }
        return true;
    };
    const Ipv4 embedded{a[12], a[13], a[14], a[15]};
    if (zero_until(10) && a[10] == 0xFF && a[11] == 0xFF) {
        return is_internal_ipv4(embedded);  // ::ffff:a.b.c.d
    }
    if (zero_until(12)) {
        // ::, ::1 (both in 0.0.0.0/8) and the old IPv4-compatible form ::a.b.c.d
        return is_internal_ipv4(embedded);
    }
    // First bytes fc and fd match the /7 mask; fe80 through febf match the /10 mask.
    return (a[0] & 0xFEU) == 0xFC ||                    // unique local fc00::/7
           (a[0] == 0xFE && (a[1] & 0xC0U) == 0x80) ||  // link-local fe80::/10
           a[0] == 0xFF;                                // multicast
}

}  // namespace

bool is_internal_address(std::string_view address) {
    // Brackets are stripped only as a pair. "[::1]" is read as "::1", but "[::1" is not a numeric
    // address and counts as internal.
    if (address.starts_with('[') && address.ends_with(']')) {
        address = address.substr(1, address.size() - 2);
    }
    if (const auto v4 = parse_ipv4(address)) {
        return is_internal_ipv4(*v4);
    }
    if (const auto v6 = parse_ipv6(address)) {
        return is_internal_ipv6(*v6);
    }
    return true;
}

}  // namespace velkor::net
