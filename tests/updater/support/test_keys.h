#pragma once

#include <sodium.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace velkor::test {

inline std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// A throw-away minisign key pair made with Debian's minisign, without a password (-W). It exists
// only for the duration of the test run; it is never the release key.
class TestSigningKey {
  public:
    explicit TestSigningKey(const std::filesystem::path& directory)
        : public_key_(directory / "test.pub"), secret_key_(directory / "test.key") {
        run_command("minisign -G -W -f -p '" + public_key_.string() + "' -s '" +
                    secret_key_.string() + "' >/dev/null");
    }

    // The public key file's text and its Base64, the form the updater settings hold.
    [[nodiscard]] std::string public_key_text() const { return read_file(public_key_); }
    [[nodiscard]] std::string pubkey_setting() const { return base64(public_key_text()); }
    [[nodiscard]] const std::filesystem::path& public_key_path() const { return public_key_; }
    [[nodiscard]] const std::filesystem::path& secret_key_path() const { return secret_key_; }

    // Signs file with trusted_comment; returns the signature file's text.
    [[nodiscard]] std::string sign(const std::filesystem::path& file,
                                   const std::string& trusted_comment, bool legacy = false) const {
        const auto signature = file.string() + ".minisig";
        run_command(std::string("minisign -S -q ") + (legacy ? "-l " : "") + "-s '" +
                    secret_key_.string() + "' -m '" + file.string() + "' -x '" + signature +
                    "' -t '" + trusted_comment + "' </dev/null");
        return read_file(signature);
    }

  private:
    std::filesystem::path public_key_;
    std::filesystem::path secret_key_;
};

}  // namespace velkor::test
