#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::backend {

// SHA-256 of `text` in lower-case hex, its first `digits` digits (all 64 by default). Every
// request hashes a name or an address, so the digest is fetched from OpenSSL once per thread
// rather than looked up again on each call, as its one-shot SHA256() does.
std::string sha256_hex(std::string_view text, std::size_t digits = 64);

}  // namespace velkor::backend
