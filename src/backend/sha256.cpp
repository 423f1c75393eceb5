/*
 * Computes SHA-256 through OpenSSL's EVP interface and returns it as lower-case hex, cut to the
 * number of digits asked for. Each thread fetches the algorithm and allocates a digest context
 * once, then reuses both.
 */
#include "backend/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace velkor::backend {
namespace {

// Deleters that let unique_ptr free the fetched algorithm and the context through OpenSSL's own
// free calls.
struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One per thread: a context is not to be shared between threads.
struct Hasher {
    std::unique_ptr<EVP_MD, MdFree> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context{EVP_MD_CTX_new()};
};

}  // namespace

std::string sha256_hex(std::string_view text, std::size_t digits) {
    // Built on the thread's first call, and a failed fetch is caught by the null checks on every
    // call. Init resets the context, so no state carries over from the previous text.
    thread_local const Hasher hasher;
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (!hasher.md || !hasher.context ||
        EVP_DigestInit_ex(hasher.context.get(), hasher.md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(hasher.context.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(hasher.context.get(), digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 is not available");
    }
    static constexpr std::string_view hex_digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest.size());
    for (const auto byte : digest) {
        out.push_back(hex_digits[byte >> 4]);
        out.push_back(hex_digits[byte & 0x0F]);
    }
    // Each byte gives two digits, high nibble first, so digits 16 keeps the first 8 bytes. Any
    // count over 64 keeps all 64 digits.
    out.resize(std::min(digits, out.size()));
    return out;
}

}  // namespace velkor::backend
