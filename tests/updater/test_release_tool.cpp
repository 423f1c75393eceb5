// scripts/release.sh against the updater: what the tool publishes, the updater installs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/test_tls.h"
#include "updater/base64.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace velkor::updater {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::TestCertificates;
using test::TestSigningKey;
using test::write_file;

// Runs scripts/release.sh on a fake release build and checks the result. Each test gets its own
// temporary folders for keys, the build, the published output and the install target, so output
// checks start empty.
class ReleaseTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // A configured release build whose version is overridden to 0.1.5, with a small real
        // program that reports that version.
        configure("");
        build_program("0.1.5");
    }

    // `overriding_lines` come first: the release tool, like CMake, reads one entry per name.
    void configure(const std::string& overriding_lines) {
        // The defaults follow the overriding lines, so a case such as `VELKOR_DEV_BUILD:BOOL=ON`
        // is the entry read for that name. The project version is 0.1.4, but the override makes
        // the release 0.1.5.
        write_file(build_ / "CMakeCache.txt",
                   overriding_lines +
                       "CMAKE_PROJECT_VERSION:STATIC=0.1.4\nVELKOR_VERSION_OVERRIDE:STRING=0.1.5\n"
                       "VELKOR_DEV_BUILD:BOOL=OFF\nVELKOR_TEST_BUILD:BOOL=OFF\n"
                       "VELKOR_TEST_HOOKS:BOOL=OFF\nVELKOR_SANITIZE:BOOL=OFF\n");
    }

    // /bin/true with the version marker the real program carries in its read-only data.
    void build_program(const std::string& reported_version) {
        const auto program = build_ / "src/app/velkor";
        fs::create_directories(program.parent_path());
        // Appends "velkor-version:" followed by the version and a NUL byte after the bytes of
        // /bin/true. An empty version appends no marker, so the program reports no version at all.
        // The program still runs as /bin/true, which the install test relies on.
        write_file(program, read_file("/bin/true") + (reported_version.empty()
                                                          ? std::string()
                                                          : "velkor-version:" + reported_version +
                                                                std::string(1, '\0')));
        chmod(program.c_str(), 0755);
    }

    // Runs the tool; its exit status.
    int release(const std::string& base_url, const TestSigningKey& secret,
                const fs::path& public_key, const fs::path& out) {
        // Every path is single-quoted for the shell. The notes hold non-ASCII text to show that it
        // reaches the manifest intact. Output is discarded and stdin is closed, so the tool cannot
        // wait for input.
        const std::string command =
            "VELKOR_UPDATER_SECRET_KEY='" + secret.secret_key_path().string() +
            "' VELKOR_UPDATER_PUBLIC_KEY='" + public_key.string() +
            "' '" VELKOR_SOURCE_DIR "/scripts/release.sh' --build-dir '" + build_.path().string() +
            "' --base-url '" + base_url + "' --notes 'Corrections « été »' --out '" + out.string() +
            "' >/dev/null 2>&1 </dev/null";
        const int status = std::system(command.c_str());
        // A tool killed by a signal gives -1, which the refusal checks still count as nonzero.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir keys_;
    TempDir build_;
    TempDir out_;
    TempDir install_;
};

TEST_F(ReleaseTool, PublishesAPackageTheUpdaterInstalls) {
    const TestCertificates certificates(keys_.path(), "release");
    const TestSigningKey signer(keys_.path());
    auto server = test::https_server(certificates);
    // The server is not started yet. Its URL only tells the tool where the package will be served,
    // and the routes are added once the published bytes exist.
    ASSERT_EQ(release(server->url("/0.1.5/"), signer, signer.public_key_path(), out_.path()), 0);

    const auto package = out_ / "velkor-0.1.5-linux-x86_64";
    const auto manifest = nlohmann::json::parse(read_file(out_ / "latest.json"));
    EXPECT_EQ(manifest["version"], "0.1.5");
    EXPECT_EQ(manifest["notes"], "Corrections « été »");
    EXPECT_TRUE(manifest["pub_date"].get<std::string>().ends_with("Z"));
    const auto& entry = manifest["platforms"]["linux-x86_64"];
    // The package URL is the base URL with the package name appended.
    EXPECT_EQ(entry["url"], server->url("/0.1.5/velkor-0.1.5-linux-x86_64"));
    const auto signature = minisign::Signature::from_base64(entry["signature"].get<std::string>());
    EXPECT_EQ(signature.trusted_comment, "velkor 0.1.5 linux-x86_64");
    // The manifest's `signature` is the strict Base64 of the whole .minisig file, byte for byte.
    EXPECT_EQ(read_file(package.string() + ".minisig"), [&] {
        const auto bytes = decode_base64_strict(entry["signature"].get<std::string>());
        return std::string(bytes->begin(), bytes->end());
    }());

    const auto manifest_text = read_file(out_ / "latest.json");
    const auto package_bytes = read_file(package);
    // The handlers capture copies of the published texts, so they serve exactly what the tool
    // wrote.
    server->routes().Get("/latest.json", [manifest_text](const auto&, auto& response) {
        response.set_content(manifest_text, "application/json");
    });
    server->routes().Get("/0.1.5/velkor-0.1.5-linux-x86_64",
                         [package_bytes](const auto&, auto& response) {
                             response.set_content(package_bytes, "application/octet-stream");
                         });
    server->start();

    const auto executable = install_ / "velkor";
    // The placeholder differs from the package, so the equality check after installing proves the
    // file was replaced.
    write_file(executable, "the running version");
    chmod(executable.c_str(), 0755);
    UpdaterOptions options;
    options.endpoints = {server->url("/latest.json")};
    options.pubkey = signer.pubkey_setting();
    // 0.1.4 is lower than the published 0.1.5, so `check_for_update` must offer it.
    options.current_version = "0.1.4";
    options.executable = executable;
    // The client trusts only the test CA that signed the server's certificate.
    options.transport.ca_file = certificates.ca().string();
    const auto update = check_for_update(options);
    ASSERT_TRUE(update.has_value());
    // The package is downloaded and then installed over `executable`. Signature and comment checks
    // sit on this path, so a bad publication would throw here.
    install_update(options, download_update(options, *update, {}));
    EXPECT_EQ(read_file(executable), package_bytes);
    EXPECT_EQ(std::system(("'" + executable.string() + "'").c_str()), 0)
        << "the installed package is the working program";
}

TEST_F(ReleaseTool, RefusesUnsafeOrMismatchedInput) {
    const TestSigningKey signer(keys_.path());
    TempDir other_keys;
    const TestSigningKey other(other_keys.path());

    // A plain-http base URL is refused.
    EXPECT_NE(release("http://updates.test/0.1.5", signer, signer.public_key_path(), out_.path()),
              0);
    EXPECT_NE(release("https://updates.test/0.1.5", signer, other.public_key_path(), out_.path()),
              0)
        << "a secret key that does not match the published public key";
    // Both refusals above write into the same `out_`, and neither may leave a file behind.
    EXPECT_TRUE(fs::is_empty(out_.path())) << "nothing is published after a refusal";

    // A secret key inside the repository is refused, wherever the build folder lives.
    const fs::path inside =
        fs::path(VELKOR_SOURCE_DIR) / ("release-tool-test-" + std::to_string(getpid()) + ".key");
    fs::copy_file(signer.secret_key_path(), inside, fs::copy_options::overwrite_existing);
    // The command is built here because `release` takes a `TestSigningKey`, not a path to a copied
    // key.
    const std::string command =
        "VELKOR_UPDATER_SECRET_KEY='" + inside.string() + "' VELKOR_UPDATER_PUBLIC_KEY='" +
        signer.public_key_path().string() +
        "' '" VELKOR_SOURCE_DIR "/scripts/release.sh' --build-dir '" + build_.path().string() +
        "' --base-url https://updates.test --out '" + out_.path().string() +
        "' >/dev/null 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    // The copy is removed before the checks, so it is gone whatever they find.
    fs::remove(inside);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(fs::is_empty(out_.path()));
}

// Development, test and sanitizer builds are never published, and neither is a program that
// reports another version than the package would be named for.
TEST_F(ReleaseTool, RefusesBuildsThatAreNoReleaseOrReportAnotherVersion) {
    const TestSigningKey signer(keys_.path());
    struct Case {
        std::string cache_lines;
        std::string reported_version;
    };
    // TRUE and 1 count as on, like ON. A program reporting 0.1.4, or no version at all, does not
    // match the 0.1.5 the package would be named for.
    const std::vector<Case> cases = {
        {"VELKOR_DEV_BUILD:BOOL=ON\n", "0.1.5"},
        {"VELKOR_TEST_BUILD:BOOL=ON\n", "0.1.5"},
        {"VELKOR_TEST_HOOKS:BOOL=TRUE\n", "0.1.5"},
        {"VELKOR_SANITIZE:BOOL=1\n", "0.1.5"},
        {"", "0.1.4"},
        {"", ""},
    };
    for (const auto& [cache_lines, reported_version] : cases) {
        SCOPED_TRACE(cache_lines + " reporting " + reported_version);
        // Each case rewrites the cache and the program in the same build folder, so no case
        // depends on the one before it.
        configure(cache_lines);
        build_program(reported_version);
        EXPECT_NE(
            release("https://updates.test/0.1.5", signer, signer.public_key_path(), out_.path()),
            0);
        EXPECT_TRUE(fs::is_empty(out_.path())) << "nothing is published after a refusal";
    }
    // A clean configuration with the same key and folders must still succeed, which shows the
    // refusals came from each case itself.
    configure("");
    build_program("0.1.5");
    EXPECT_EQ(release("https://updates.test/0.1.5", signer, signer.public_key_path(), out_.path()),
              0);
}

}  // namespace
}  // namespace velkor::updater
