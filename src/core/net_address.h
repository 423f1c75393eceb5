#pragma once

#include <string_view>

namespace velkor::net {

// Whether a numeric IPv4 or IPv6 address ("127.0.0.1", "::1", "fe80::2") lies in a range that
// is not the public internet: unspecified, loopback, private (RFC 1918, shared RFC 6598, unique
// local fc00::/7), or link-local. IPv4-mapped and IPv4-compatible IPv6 forms are judged by the
// IPv4 address they carry. Text that is not a numeric address counts as internal, so that an
// address that cannot be judged is never trusted as public.
bool is_internal_address(std::string_view address);

}  // namespace velkor::net
