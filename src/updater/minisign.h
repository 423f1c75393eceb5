#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

// The public half of a minisign key pair (Ed25519).
struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};

    // From the text of a minisign public key file: an "untrusted comment: " line, then the
    // Base64 key line. Throws Error when it is not one.
    static PublicKey parse(std::string_view file_text);
    // From the Base64 of that text, the form the updater settings hold.
    static PublicKey from_base64(std::string_view base64_of_file);
};

// A minisign signature file.
struct Signature {
    enum class Algorithm { prehashed, legacy };

    Algorithm algorithm =
        Algorithm::prehashed;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature ‖ trusted comment

    // From the four lines of the file. Each line ends with LF, optionally preceded by one CR,
    // as minisign writes and reads them; the last LF may be missing. Throws Error.
    static Signature parse(std::string_view file_text);
    // From the Base64 of that text, the form the update manifest holds.
    static Signature from_base64(std::string_view base64_of_file);
};

std::string key_id_text(const KeyId& key_id);

// Verifies the whole file open at fd (read from offset 0 with pread; the offset is not moved)
// against key: the key id, the signature of the content, then the global signature that
// binds the trusted comment. Returns normally only when all three hold; throws Error otherwise.
void verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace velkor::updater::minisign
