/*
 * Tests strict Base64 decoding and minisign signature and key parsing and verification, using keys
 * generated once for the suite. The `failure` helper runs the whole path a package takes: it
 * parses the Base64 of the signature file, opens the file and verifies it, and reduces any `Error`
 * to its message. `line` and `replace_line` edit one line of a four-line signature text, so each
 * test can break one part and check which message results. Verification must hold for both
 * prehashed and legacy signatures. It must refuse a changed file, another key, a forged key id and
 * an edited trusted comment, and any loose encoding of signatures, signature files and keys.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "updater/base64.h"
#include "updater/error.h"
#include "updater/minisign.h"

namespace velkor::updater {
namespace {

using test::base64;
using test::read_file;
using test::TempDir;
using test::TestSigningKey;
using test::write_file;

TEST(StrictBase64, DecodesOnlyStandardPaddedText) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Only the standard alphabet with exact padding is accepted. Every final character must leave
    // unused bits at zero, and any whitespace is refused. The empty string decodes to no bytes.
    const std::vector<Case> cases = {
        {"", std::string()},
        {"aGVsbG8=", std::string("hello")},
        {"aGVsbG8h", std::string("hello!")},
        {"aGk=", std::string("hi")},
        {"+/8=", std::string("\xfb\xff")},
        {"aGVsbG8", std::nullopt},       // unpadded
        {"aGk", std::nullopt},           // unpadded
        {"aGVsbG", std::nullopt},        // truncated
        {"aGVsbG8==", std::nullopt},     // extra padding
        {"aGVsbG8=aGk=", std::nullopt},  // padding inside
        {"-_8=", std::nullopt},          // URL-safe alphabet
        {"aGVs bG8=", std::nullopt},     // blank
        {"aGVsbG8=\n", std::nullopt},    // line break
        {"aGVsbG9=", std::nullopt},      // stray bits after the last byte
        {"aGVsbG8*", std::nullopt},      // outside the alphabet
    };
    for (const auto& [text, bytes] : cases) {
        const auto decoded = decode_base64_strict(text);
        // `ASSERT` stops the test here, so the dereference below never runs on a refused input.
        ASSERT_EQ(decoded.has_value(), bytes.has_value()) << '"' << text << '"';
        if (bytes) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *bytes) << text;
        }
    }
}

TEST(MinisignKey, TheRepositoryKeyIsAValidSetting) {
    const auto text = read_file(VELKOR_SOURCE_DIR "/keys/updater.pub");
    // The key setting is the Base64 of the whole .pub file text, including its comment line.
    const auto setting = base64(text);
    EXPECT_EQ(setting.size(), 152u);
    const auto key = minisign::PublicKey::from_base64(setting);
    // The file's first line holds the key id text that the parsed key carries.
    EXPECT_NE(text.find(minisign::key_id_text(key.key_id)), std::string::npos)
        << "the untrusted comment names the key id";
}

class MinisignVerification : public ::testing::Test {
  protected:
    // The keys are shared by every test in the suite. They are freed in reverse order, each signer
    // before the folder it lives in.
    static void SetUpTestSuite() {
        directory_ = new TempDir;
        signer_ = new TestSigningKey(directory_->path());
        other_directory_ = new TempDir;
        other_signer_ = new TestSigningKey(other_directory_->path());
    }
    static void TearDownTestSuite() {
        delete other_signer_;
        delete other_directory_;
        delete signer_;
        delete directory_;
    }

    // Files go into the shared key folder, so each test picks its own name. Reusing a name
    // overwrites the file.
    std::filesystem::path package(const std::string& name, const std::string& content) {
        const auto path = directory_->path() / name;
        write_file(path, content);
        return path;
    }

    static minisign::PublicKey key() {
        return minisign::PublicKey::from_base64(signer_->pubkey_setting());
    }

    // Verifies file against the signature text; the failure's text, or nothing when it passes.
    static std::optional<std::string> failure(const minisign::PublicKey& with_key,
                                              const std::string& signature_text,
                                              const std::filesystem::path& file) {
        // Parsing and verification share one try block, so a malformed signature and a mismatch
        // both come back as text. `UniqueFd` closes the descriptor on every path.
        try {
            const auto signature = minisign::Signature::from_base64(base64(signature_text));
            const UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
            minisign::verify_file(with_key, signature, fd.get());
            return std::nullopt;
        } catch (const Error& error) {
            return std::string(error.what());
        }
    }

    // Splits on line feeds, replaces the line at `index`, and rejoins with a line feed after every
    // line, so the result always ends with one. An index past the last line throws from `at`.
    static std::string replace_line(const std::string& text, std::size_t index,
                                    const std::string& line) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        lines.at(index) = line;
        std::string joined;
        for (const auto& each : lines) {
            joined += each + '\n';
        }
        return joined;
    }

    // Skips `index` line feeds and returns the text up to the next one, without the line feed.
    static std::string line(const std::string& text, std::size_t index) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            start = text.find('\n', start) + 1;
        }
        return text.substr(start, text.find('\n', start) - start);
    }

    static inline TempDir* directory_ = nullptr;
    static inline TestSigningKey* signer_ = nullptr;
    static inline TempDir* other_directory_ = nullptr;
    static inline TestSigningKey* other_signer_ = nullptr;
};

TEST_F(MinisignVerification, AcceptsMinisignsPrehashedAndLegacySignatures) {
    // The string is split after "\x7f" because a hex escape would otherwise swallow the following
    // "E" as a hex digit.
    const auto file = package("velkor",
                              "\x7f"
                              "ELF new program bytes");
    const auto prehashed = signer_->sign(file, "velkor 0.1.5 linux-x86_64");
    ASSERT_EQ(minisign::Signature::from_base64(base64(prehashed)).algorithm,
              minisign::Signature::Algorithm::prehashed);
    EXPECT_EQ(failure(key(), prehashed, file), std::nullopt);

    // Passing `true` asks for the legacy form instead of the default prehashed one.
    const auto legacy = signer_->sign(file, "velkor 0.1.5 linux-x86_64", true);
    ASSERT_EQ(minisign::Signature::from_base64(base64(legacy)).algorithm,
              minisign::Signature::Algorithm::legacy);
    EXPECT_EQ(failure(key(), legacy, file), std::nullopt);
}

TEST_F(MinisignVerification, ReadsTheTrustedComment) {
    const auto file = package("velkor-comment", "program");
    const auto signature =
        minisign::Signature::from_base64(base64(signer_->sign(file, "velkor 0.1.5 linux-x86_64")));
    EXPECT_EQ(signature.trusted_comment, "velkor 0.1.5 linux-x86_64");
}

TEST_F(MinisignVerification, RefusesATamperedPackage) {
    for (const bool legacy : {false, true}) {
        const auto file = package("velkor-tampered", "the genuine program");
        const auto signature = signer_->sign(file, "velkor 0.1.5 linux-x86_64", legacy);
        // Appending one byte after signing is enough to break verification.
        write_file(file, "the genuine program!");
        const auto text = failure(key(), signature, file);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, "the update package does not match its signature");
    }
}

TEST_F(MinisignVerification, RefusesASignatureOfAnotherFile) {
    const auto genuine = package("velkor-a", "program A");
    const auto other = package("velkor-b", "program B");
    const auto signature_of_other = signer_->sign(other, "velkor 0.1.5 linux-x86_64");
    EXPECT_EQ(failure(key(), signature_of_other, genuine),
              "the update package does not match its signature");
}

TEST_F(MinisignVerification, RefusesAnotherKeysSignature) {
    const auto file = package("velkor-other-key", "program");
    const auto signature = other_signer_->sign(file, "velkor 0.1.5 linux-x86_64");
    const auto text = failure(key(), signature, file);
    ASSERT_TRUE(text.has_value());
    // The key id is checked before the signature bytes, so this failure names another key.
    EXPECT_TRUE(text->starts_with("the update package was signed with another key")) << *text;
}

TEST_F(MinisignVerification, RefusesAForgedKeyIdOnAnotherKey) {
    // The other key's signature with our key id written into it: the id matches, the maths not.
    const auto file = package("velkor-forged-id", "program");
    const auto signature = other_signer_->sign(file, "velkor 0.1.5 linux-x86_64");
    auto bytes = decode_base64_strict(line(signature, 1)).value();
    const auto ours = key().key_id;
    std::copy(ours.begin(), ours.end(), bytes.begin() + 2);
    const auto forged = replace_line(signature, 1, base64(std::string(bytes.begin(), bytes.end())));
    EXPECT_EQ(failure(key(), forged, file), "the update package does not match its signature");
}

TEST_F(MinisignVerification, RefusesAnEditedTrustedComment) {
    const auto file = package("velkor-comment-edit", "program");
    const auto signature = signer_->sign(file, "velkor 0.1.3 linux-x86_64");
    const auto edited = replace_line(signature, 2, "trusted comment: velkor 0.1.5 linux-x86_64");
    EXPECT_EQ(failure(key(), edited, file),
              "the trusted comment of the update signature is not authentic");
}

TEST_F(MinisignVerification, ReadsLinesWithOneOptionalCarriageReturnAsMinisignDoes) {
    const auto file = package("velkor-lines", "program");
    const auto signature = signer_->sign(file, "velkor 0.1.5 linux-x86_64");
    std::string crlf;
    for (const char c : signature) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // CRLF line endings are accepted, and so is a missing final line feed.
    EXPECT_EQ(failure(key(), crlf, file), std::nullopt);
    EXPECT_EQ(failure(key(), signature.substr(0, signature.size() - 1), file), std::nullopt)
        << "the last line feed may be missing";

    std::string two_returns;
    for (const char c : signature) {
        two_returns += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
    }
    // Two carriage returns, an empty fifth line, or a first line without the expected prefix are
    // each refused.
    EXPECT_NE(failure(key(), two_returns, file), std::nullopt);
    EXPECT_NE(failure(key(), signature + "\n", file), std::nullopt) << "no fifth line";
    EXPECT_NE(failure(key(), replace_line(signature, 0, "untrusted: x"), file), std::nullopt);
}

TEST_F(MinisignVerification, RefusesLooselyEncodedSignatureLines) {
    const auto file = package("velkor-encoding", "program");
    const auto signature = signer_->sign(file, "velkor 0.1.5 linux-x86_64");
    const auto signature_line = line(signature, 1);
    const auto global_line = line(signature, 3);
    // 74 leaves 2 bytes past the last full group of three, which gives one '='. 64 leaves 1, which
    // gives "==".
    ASSERT_TRUE(signature_line.ends_with("=")) << "74 bytes end in one padding character";
    ASSERT_TRUE(global_line.ends_with("==")) << "64 bytes end in two padding characters";

    // Each entry drops padding, drops a whole group of four characters, adds a trailing blank, or
    // cuts characters from the front. All are refused, never decoded loosely.
    const std::vector<std::string> broken = {
        replace_line(signature, 1, signature_line.substr(0, signature_line.size() - 1)),
        replace_line(signature, 1, signature_line.substr(0, signature_line.size() - 4)),
        replace_line(signature, 1, signature_line + " "),
        replace_line(signature, 3, global_line.substr(0, global_line.size() - 2)),
        replace_line(signature, 3, global_line.substr(4)),
    };
    for (const auto& text : broken) {
        const auto message = failure(key(), text, file);
        ASSERT_TRUE(message.has_value());
        EXPECT_TRUE(message->ends_with("is not valid")) << *message;
    }
}

TEST_F(MinisignVerification, RefusesLooselyEncodedSignatureFiles) {
    const auto file = package("velkor-outer", "program");
    // The untrusted comment is not signed; these characters make its Base64 hold '+' and '/'.
    const auto signature =
        replace_line(signer_->sign(file, "velkor 0.1.5 linux-x86_64"), 0,
                     "untrusted comment: " + std::string(5, '?') + std::string(5, '>'));
    const auto outer = base64(signature);
    ASSERT_NE(outer.find('+'), std::string::npos);
    ASSERT_NE(outer.find('/'), std::string::npos);
    EXPECT_NO_THROW(minisign::Signature::from_base64(outer));

    std::string url_safe = outer;
    for (auto& c : url_safe) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    std::string unpadded = outer;
    while (unpadded.ends_with("=")) {
        unpadded.pop_back();
    }
    std::vector<std::string> broken = {url_safe, outer.substr(0, outer.size() - 4),
                                       outer.substr(0, outer.size() - 1), outer + "\n"};
    // Unpadded text is only a separate case when the outer encoding had padding to remove.
    if (unpadded != outer) {
        broken.push_back(unpadded);
    }
    for (const auto& text : broken) {
        EXPECT_THROW(minisign::Signature::from_base64(text), Error) << text;
    }
}

TEST_F(MinisignVerification, RefusesLooselyEncodedKeys) {
    const auto setting = signer_->pubkey_setting();
    const auto text = signer_->public_key_text();
    EXPECT_NO_THROW(minisign::PublicKey::from_base64(setting));
    const auto key_line = line(text, 1);
    // Truncated, shifted or over-padded settings are refused. So are a broken key line, a missing
    // comment prefix, and the key line alone without its comment.
    for (const auto& broken :
         {setting.substr(0, setting.size() - 8), setting.substr(4), setting + "=",
          base64(replace_line(text, 1, key_line.substr(0, key_line.size() - 4))),
          base64(replace_line(text, 1, key_line + "=")),
          base64(replace_line(text, 0, "minisign public key")), base64(line(text, 1))}) {
        EXPECT_THROW(minisign::PublicKey::from_base64(broken), Error) << broken;
    }
}

}  // namespace
}  // namespace velkor::updater
