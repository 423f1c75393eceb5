/*
 * Reads minisign public keys and signatures and checks a package file against them with
 * libsodium's Ed25519. Each parser splits the text into lines, checks the comment prefixes and
 * decodes the Base64 lines to exact lengths, then slices out the two-byte algorithm tag, the
 * eight-byte key id and the key or signature bytes. verify_file compares the key ids, verifies the
 * signature over either the BLAKE2b-512 hash of the file or, for the legacy tag, the whole file,
 * and then the global signature over the trusted comment. Both file readers pass explicit offsets
 * starting at 0.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "updater/base64.h"
#include "updater/error.h"
#include "updater/file_io.h"

namespace velkor::updater::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Decoded key line: 2 tag bytes, 8 key id bytes, 32 Ed25519 public key bytes, 42 in all.
constexpr std::size_t key_line_bytes = 2 + 8 + 32;
// Decoded signature line: 2 tag bytes, 8 key id bytes, 64 signature bytes, 74 in all.
constexpr std::size_t signature_line_bytes = 2 + 8 + 64;

void ensure_sodium() {
    // sodium_init returns 1 when already initialised, so only a negative result is a failure and
    // the call can be repeated.
    if (sodium_init() < 0) {
        throw Error("the signature library could not be initialised");
    }
}

// Lines as minisign reads them: split at LF, one CR before an LF belongs to the line end.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // The loop stops once the text is used up, so a final LF adds no empty line: "a\r\nb\n" gives
    // ["a", "b"], while "a\n\nb" gives ["a", "", "b"].
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // A CR is dropped only before an LF; a final "a\r" with no LF stays "a\r".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string_view> after_prefix(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    return line.substr(prefix.size());
}

std::vector<std::uint8_t> decode_exact(std::string_view text, std::size_t length,
                                       const char* what) {
    auto bytes = decode_base64_strict(text);
    // The decoded length must match exactly, so a 41-byte key line is rejected like undecodable
    // text.
    if (!bytes || bytes->size() != length) {
        throw Error(std::string(what) + " is not valid");
    }
    return *bytes;
}

std::string decode_file_text(std::string_view base64_of_file, const char* what) {
    const auto bytes = decode_base64_strict(base64_of_file);
    if (!bytes) {
        throw Error(std::string(what) + " is not valid Base64");
    }
    return {bytes->begin(), bytes->end()};
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* source) {
    std::copy_n(source, N, target.begin());
}

constexpr const char* read_failure = "the update package could not be read";

std::array<std::uint8_t, crypto_generichash_BYTES_MAX> blake2b_512_of(int fd) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The file is read in 64 KiB chunks at explicit offsets, so the descriptor's own position
    // neither matters nor moves; the loop ends when read_at returns 0.
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t offset = 0;
    while (const auto got = read_at(fd, chunk.data(), chunk.size(), offset, read_failure)) {
        crypto_generichash_update(&state, chunk.data(), got);
        offset += got;
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// The legacy form signs the file itself, so the whole file is read for the one call; its size
// is bounded by the download's cap.
std::vector<std::uint8_t> whole_content(int fd) {
    std::vector<std::uint8_t> content;
    std::vector<std::uint8_t> chunk(1 << 16);
    // The content read so far is also the offset of the next read.
    while (const auto got = read_at(fd, chunk.data(), chunk.size(), content.size(), read_failure)) {
        content.insert(content.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    return content;
}

bool verify_legacy(const Signature& signature, const PublicKey& key, int fd) {
    const auto content = whole_content(fd);
    return crypto_sign_verify_detached(signature.signature.data(), content.data(), content.size(),
                                       key.key.data()) == 0;
}

bool verify_content(const Signature& signature, const PublicKey& key, int fd) {
    if (signature.algorithm == Signature::Algorithm::legacy) {
        return verify_legacy(signature, key, fd);
    }
    const auto hash = blake2b_512_of(fd);
    return crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                       key.key.data()) == 0;
}

bool verify_global(const Signature& signature, const PublicKey& key) {
    // The global signature covers the 64 content-signature bytes followed directly by the trusted
    // comment's bytes.
    std::vector<std::uint8_t> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trusted_comment.begin(),
                   signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global_signature.data(), message.data(),
                                       message.size(), key.key.data()) == 0;
}

}  // namespace

PublicKey PublicKey::parse(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    // Exactly two lines are accepted; a final LF adds none, but any blank or extra line makes it
    // fail.
    if (lines.size() != 2 || !after_prefix(lines[0], untrusted_prefix)) {
        throw Error("the updater public key is not a minisign public key");
    }
    const auto bytes = decode_exact(lines[1], key_line_bytes, "the updater public key");
    // Public keys carry only the "Ed" tag; the key id is bytes 2 to 9 and the key bytes 10 to 41.
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        throw Error("the updater public key is not an Ed25519 minisign key");
    }
    PublicKey key;
    copy_into(key.key_id, bytes.data() + 2);
    copy_into(key.key, bytes.data() + 10);
    return key;
}

PublicKey PublicKey::from_base64(std::string_view base64_of_file) {
    return parse(decode_file_text(base64_of_file, "the updater public key"));
}

Signature Signature::parse(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature.
    if (lines.size() != 4 || !after_prefix(lines[0], untrusted_prefix)) {
        throw Error("the update signature is not a minisign signature");
    }
    const auto comment = after_prefix(lines[2], trusted_prefix);
    if (!comment) {
        throw Error("the update signature has no trusted comment");
    }
    const auto bytes = decode_exact(lines[1], signature_line_bytes, "the update signature");
    Signature signature;
    // "ED" marks a signature over the file's BLAKE2b-512 hash and "Ed" one over the file itself;
    // no other tag is accepted.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.algorithm = Algorithm::prehashed;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        signature.algorithm = Algorithm::legacy;
    } else {
        throw Error("the update signature uses an unknown algorithm");
    }
    copy_into(signature.key_id, bytes.data() + 2);
    copy_into(signature.signature, bytes.data() + 10);
    signature.trusted_comment = std::string(*comment);
    const auto global = decode_exact(lines[3], 64, "the update signature's global signature");
    copy_into(signature.global_signature, global.data());
    return signature;
}

Signature Signature::from_base64(std::string_view base64_of_file) {
    return parse(decode_file_text(base64_of_file, "the update signature"));
}

std::string key_id_text(const KeyId& key_id) {
    // The id is a little-endian 64-bit number, written in upper-case hexadecimal, 16 digits.
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    // Walks the bytes from last to first: for key_id {0x01, 0, 0, 0, 0, 0, 0, 0xAB} it writes
    // "AB000000000000" then "01".
    for (std::size_t i = key_id.size(); i-- > 0;) {
        text += digits[key_id[i] >> 4];
        text += digits[key_id[i] & 0x0F];
    }
    return text;
}

void verify_file(const PublicKey& key, const Signature& signature, int fd) {
    ensure_sodium();
    // The key ids are compared first, so a package signed with another key is reported as such
    // before the file is read.
    if (signature.key_id != key.key_id) {
        throw Error("the update package was signed with another key (key id " +
                    key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")");
    }
    // The content is checked before the trusted comment; all three checks must pass, and each
    // failure throws its own message.
    if (!verify_content(signature, key, fd)) {
        throw Error("the update package does not match its signature");
    }
    if (!verify_global(signature, key)) {
        throw Error("the trusted comment of the update signature is not authentic");
    }
}

}  // namespace velkor::updater::minisign
