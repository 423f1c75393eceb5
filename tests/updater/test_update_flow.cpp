// The updater's steps against a real HTTPS server on loopback, with a certificate authority
// and a minisign key pair made for this run.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/test_tls.h"
#include "updater/error.h"
#include "updater/installer.h"
#include "updater/updater.h"

namespace velkor::updater {
namespace {

using test::LoopbackHttpServer;
using test::read_file;
using test::TempDir;
using test::TestCertificates;
using test::TestSigningKey;
using test::write_file;

// A fixed seed of 42 makes every call yield the same bytes, so each fixture's new_program_ is
// identical across tests and runs, and a failure can be reproduced.
std::string random_bytes(std::size_t size) {
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Builds a manifest with a single linux-x86_64 platform entry. The notes and pub_date are
// constant, and OffersNothingWhenTheVersionIsNotNewer checks that they come back unchanged in the
// parsed release.
std::string manifest_for(const std::string& version, const std::string& url,
                         const std::string& signature) {
    return nlohmann::json{
        {"version", version},
        {"notes", "Corrections"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
        .dump();
}

// Certificates and signing keys are costly to make, so they live in static members built once per
// suite. Each test instead gets its own server, install folder, work folder and executable. Routes
// must be registered on server_ before start() is called, which is why SetUp only creates the
// server.
class UpdateFlow : public ::testing::Test {
  protected:
    // Two certificate authorities share keys_: "trusted" is the one the client pins and the server
    // presents, and "unknown" backs the impostor server. other_signer_ is a second key pair kept
    // in its own folder.
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        trusted_ = new TestCertificates(keys_->path(), "trusted");
        unknown_ = new TestCertificates(keys_->path(), "unknown");
        signer_ = new TestSigningKey(keys_->path());
        other_keys_ = new TempDir;
        other_signer_ = new TestSigningKey(other_keys_->path());
    }
    // Deletes in the reverse order of creation, so each key object is destroyed before the folder
    // holding its files.
    static void TearDownTestSuite() {
        delete other_signer_;
        delete other_keys_;
        delete signer_;
        delete unknown_;
        delete trusted_;
        delete keys_;
    }

    // The server is created with the trusted authority's certificate but not started, so each test
    // can add its routes first. The executable gets mode 0755 because the install test checks that
    // the replaced file keeps exactly these bits.
    void SetUp() override {
        server_ = test::https_server(*trusted_);
        executable_ = install_dir_ / "velkor";
        write_file(executable_, old_program_);
        chmod(executable_.c_str(), 0755);
    }

    // Returns a fresh copy on each call, so a test can change one field, such as the endpoints,
    // the executable or package_limit, without affecting later calls. ca_file pins the trusted
    // authority, so only certificates issued by it verify.
    UpdaterOptions options() const {
        UpdaterOptions options;
        options.endpoints = {server_->url("/latest.json")};
        options.pubkey = signer_->pubkey_setting();
        options.current_version = "0.1.4";
        options.executable = executable_;
        options.transport.ca_file = trusted_->ca().string();
        return options;
    }

    // Serves the manifest at /latest.json and the package bytes at /velkor.
    void offer(const std::string& version, const std::string& package,
               const std::string& signature_text) {
        // The signature text is base64-encoded because that is the form the manifest's "signature"
        // field carries.
        const auto manifest =
            manifest_for(version, server_->url("/velkor"), test::base64(signature_text));
        // Both handlers capture by value, so the routes stay valid after offer() returns.
        server_->routes().Get("/latest.json", [manifest](const auto&, auto& response) {
            response.set_content(manifest, "application/json");
        });
        server_->routes().Get("/velkor", [package](const auto&, auto& response) {
            response.set_content(package, "application/octet-stream");
        });
        server_->start();
    }

    // Each signature is made over its own numbered file in work_. ++signed_ keeps one test's
    // signed files from overwriting one another. The comment becomes the signature's trusted
    // comment, which the updater checks for version and target.
    std::string sign(const std::string& bytes, const std::string& comment,
                     const TestSigningKey& key) {
        const auto file = work_ / ("signed-" + std::to_string(++signed_));
        write_file(file, bytes);
        return key.sign(file, comment);
    }

    // directory_iterator gives no fixed order, so callers sort the names when more than one entry
    // is expected. Tests use this to prove that no staging or probe file stays beside the
    // executable.
    std::vector<std::string> install_dir_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(install_dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    static inline TempDir* keys_ = nullptr;
    static inline TestCertificates* trusted_ = nullptr;
    static inline TestCertificates* unknown_ = nullptr;
    static inline TestSigningKey* signer_ = nullptr;
    static inline TempDir* other_keys_ = nullptr;
    static inline TestSigningKey* other_signer_ = nullptr;

    TempDir install_dir_;
    TempDir work_;
    int signed_ = 0;
    std::filesystem::path executable_;
    const std::string old_program_ =
        "\x7f"
        "ELF the running version 0.1.4";
    // A small prefix followed by 300 * 1024 = 307200 seeded random bytes. This makes the package
    // large enough that the progress callback and the size-limit tests have many bytes to count.
    const std::string new_program_ =
        "\x7f"
        "ELF" +
        random_bytes(300 * 1024);
    std::unique_ptr<LoopbackHttpServer> server_;
};

// version is captured by reference, so each request builds the manifest from whatever value the
// loop set last. The url and signature are placeholders, because only check_for_update runs here.
TEST_F(UpdateFlow, OffersNothingWhenTheVersionIsNotNewer) {
    std::string version = "0.1.4";
    server_->routes().Get("/latest.json", [&version](const auto&, auto& response) {
        response.set_content(manifest_for(version, "https://u.test/p", "c2ln"), "application/json");
    });
    server_->start();
    // Covers an equal version, a lower patch, the same version with build metadata, a pre-release
    // of the current version, and a lower minor. Not one of them may count as an update.
    for (const char* offered : {"0.1.4", "0.1.3", "0.1.4+rebuild", "0.1.4-rc.9", "0.0.9"}) {
        version = offered;
        EXPECT_EQ(check_for_update(options()).has_value(), false) << offered;
    }
    // A pre-release of a higher patch still ranks above 0.1.4, so it is offered.
    version = "0.1.5-beta.1";
    const auto update = check_for_update(options());
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->current_version, "0.1.4");
    EXPECT_EQ(update->release.version.to_string(), "0.1.5-beta.1");
    EXPECT_EQ(update->release.notes, "Corrections");
    EXPECT_EQ(update->release.pub_date, "2026-12-01T10:00:00Z");
}

// A 204 answer is read as "no update", not as an error.
TEST_F(UpdateFlow, NoContentMeansNoUpdate) {
    server_->routes().Get("/latest.json",
                          [](const auto&, auto& response) { response.status = 204; });
    server_->start();
    EXPECT_FALSE(check_for_update(options()).has_value());
}

TEST_F(UpdateFlow, InstallsTheVerifiedBytesAndKeepsThePreviousVersion) {
    offer("0.1.5", new_program_, sign(new_program_, "velkor 0.1.5 linux-x86_64", *signer_));
    const auto update = check_for_update(options());
    ASSERT_TRUE(update.has_value());
    std::uint64_t last_received = 0;
    std::optional<std::uint64_t> announced;
    const auto package =
        download_update(options(), *update, [&](std::uint64_t received, auto total) {
            EXPECT_GT(received, last_received);
            last_received = received;
            announced = total;
        });
    EXPECT_EQ(last_received, new_program_.size());
    EXPECT_EQ(announced, new_program_.size());
    // download_update only fetches and verifies; the running executable must stay untouched until
    // install_update is called.
    EXPECT_EQ(read_file(executable_), old_program_) << "nothing is replaced by a download";

    EXPECT_EQ(install_update(options(), package), AfterInstall::keep_running);
    EXPECT_EQ(read_file(executable_), new_program_);
    // The replaced program is kept beside the new one under the ".previous" suffix.
    EXPECT_EQ(read_file(executable_.string() + ".previous"), old_program_);
    struct stat status {};
    ASSERT_EQ(stat(executable_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    auto entries = install_dir_entries();
    // Sorted because directory_iterator order is unspecified.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"velkor", "velkor.previous"}))
        << "no staging file is left behind";
}

TEST_F(UpdateFlow, RefusesPackagesThatFailVerification) {
    struct Case {
        const char* what;
        std::string served;
        std::string signature;
        const char* failure_start;
    };
    const std::string genuine_comment = "velkor 0.1.5 linux-x86_64";
    // Signed with 0.1.3, then the text is changed to 0.1.5. Both strings are five characters, so
    // the comment keeps its length but no longer matches the signature over it.
    std::string edited_comment = sign(new_program_, "velkor 0.1.3 linux-x86_64", *signer_);
    edited_comment.replace(edited_comment.find("0.1.3"), 5, "0.1.5");
    const std::vector<Case> cases = {
        {"a tampered package", new_program_ + "!", sign(new_program_, genuine_comment, *signer_),
         "the update package does not match its signature"},
        {"another key", new_program_, sign(new_program_, genuine_comment, *other_signer_),
         "the update package was signed with another key"},
        {"a signature of another file", new_program_, sign(old_program_, genuine_comment, *signer_),
         "the update package does not match its signature"},
        {"an edited trusted comment", new_program_, edited_comment,
         "the trusted comment of the update signature is not authentic"},
        {"an older package offered as new (rollback)", old_program_,
         sign(old_program_, "velkor 0.1.3 linux-x86_64", *signer_),
         "the update package is signed as version 0.1.3, not the offered version 0.1.5"},
        {"another target's package", new_program_,
         sign(new_program_, "velkor 0.1.5 windows-x86_64", *signer_),
         "the update package is signed for windows-x86_64"},
        {"minisign's default comment", new_program_,
         sign(new_program_, "timestamp:1797341671\tfile:velkor", *signer_),
         "the update signature does not name a Velkor release"},
    };
    // served and manifest are captured by reference, so each case swaps in new content without
    // restarting the server.
    std::string served;
    std::string manifest;
    server_->routes().Get("/latest.json", [&manifest](const auto&, auto& response) {
        response.set_content(manifest, "application/json");
    });
    server_->routes().Get("/velkor", [&served](const auto&, auto& response) {
        response.set_content(served, "application/octet-stream");
    });
    server_->start();
    for (const auto& [what, bytes, signature, failure_start] : cases) {
        served = bytes;
        manifest = manifest_for("0.1.5", server_->url("/velkor"), test::base64(signature));
        const auto update = check_for_update(options());
        ASSERT_TRUE(update.has_value()) << what;
        // A failure may come from download_update or from install_update. Either way, the message
        // must begin with the case's expected text.
        try {
            const auto package = download_update(options(), *update, {});
            install_update(options(), package);
            ADD_FAILURE() << what << " was installed";
        } catch (const Error& error) {
            EXPECT_TRUE(std::string_view(error.what()).starts_with(failure_start))
                << what << ": " << error.what();
        }
        // After every refused case, the executable still holds the old bytes and nothing was
        // staged beside it.
        EXPECT_EQ(read_file(executable_), old_program_) << what;
        EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"velkor"}) << what;
    }
}

TEST_F(UpdateFlow, RefusesAPackageOverTheSizeLimit) {
    offer("0.1.5", new_program_, sign(new_program_, "velkor 0.1.5 linux-x86_64", *signer_));
    auto limited = options();
    // One byte under the package size must fail. Setting the limit to exactly the size at 264 must
    // succeed, which shows the limit is inclusive.
    limited.package_limit = new_program_.size() - 1;
    const auto update = check_for_update(limited);
    ASSERT_TRUE(update.has_value());
    try {
        download_update(limited, *update, {});
        FAIL() << "an oversized package was downloaded";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "the update package is larger than " +
                                                 std::to_string(limited.package_limit) + " bytes");
    }
    limited.package_limit = new_program_.size();
    EXPECT_NO_THROW(download_update(limited, *update, {})) << "exactly at the limit";
}

TEST_F(UpdateFlow, RefusesAPackageAddressWithoutHttps) {
    // check_for_update accepts this manifest. The plain-http package address is only refused when
    // download_update uses it.
    const auto manifest =
        manifest_for("0.1.5", "http://127.0.0.1:9/velkor",
                     test::base64(sign(new_program_, "velkor 0.1.5 linux-x86_64", *signer_)));
    server_->routes().Get("/latest.json", [manifest](const auto&, auto& response) {
        response.set_content(manifest, "application/json");
    });
    server_->start();
    const auto update = check_for_update(options());
    ASSERT_TRUE(update.has_value());
    EXPECT_THROW(download_update(options(), *update, {}), Error);
}

TEST_F(UpdateFlow, AnInstallThatCannotWriteFailsAndChangesNothing) {
    offer("0.1.5", new_program_, sign(new_program_, "velkor 0.1.5 linux-x86_64", *signer_));
    const auto update = check_for_update(options());
    ASSERT_TRUE(update.has_value());
    const auto package = download_update(options(), *update, {});

    auto unwritable = options();
    // /proc/self is a kernel-provided folder, so creating a file there fails whatever the user.
    unwritable.executable = "/proc/self/velkor";  // no file can be made there, even by root
    EXPECT_THROW(install_update(unwritable, package), Error);

    // Root ignores permission bits, so the read-only-folder case only tests something for other
    // users. The folder is restored to 0755 before the read, so later steps and cleanup can write
    // in it.
    if (geteuid() != 0) {  // permissions bind everyone but root
        chmod(install_dir_.path().c_str(), 0555);
        EXPECT_THROW(install_update(options(), package), Error);
        chmod(install_dir_.path().c_str(), 0755);
        EXPECT_EQ(read_file(executable_), old_program_);
    }
    auto relative = options();
    // A relative executable path has no known folder, so install refuses it.
    relative.executable = "velkor";
    EXPECT_THROW(install_update(relative, package), Error);
}

// A program the package manager installed lives in a folder that is not the user's.
TEST_F(UpdateFlow, RefusesToDownloadWhenTheProgramFolderIsNotWritable) {
    // Atomic because the handler runs on the server's thread while the test thread reads the
    // count.
    std::atomic<int> package_requests = 0;
    const auto manifest =
        manifest_for("0.1.5", server_->url("/velkor"),
                     test::base64(sign(new_program_, "velkor 0.1.5 linux-x86_64", *signer_)));
    server_->routes().Get("/latest.json", [manifest](const auto&, auto& response) {
        response.set_content(manifest, "application/json");
    });
    server_->routes().Get("/velkor", [&](const auto&, auto& response) {
        ++package_requests;
        response.set_content(new_program_, "application/octet-stream");
    });
    server_->start();
    const auto update = check_for_update(options());
    ASSERT_TRUE(update.has_value());

    struct Case {
        const char* what;
        std::filesystem::path executable;
        std::string failure_start;
    };
    std::vector<Case> cases = {
        // No file can be made there, not even by root.
        {"a folder of the kernel's", "/proc/self/velkor",
         "the program's folder /proc/self is not writable: "},
        {"a relative path", "velkor", "the program's own path is not known"},
    };
    // Root would pass a 0555 folder, so this case is added only for other users.
    if (geteuid() != 0) {  // permissions bind everyone but root
        chmod(install_dir_.path().c_str(), 0555);
        cases.push_back(
            {"a read-only folder", executable_,
             "the program's folder " + install_dir_.path().string() + " is not writable: "});
    }
    for (const auto& [what, executable, failure_start] : cases) {
        auto unwritable = options();
        unwritable.executable = executable;
        try {
            // The folder check must fail before any request for the package is sent.
            // package_requests == 0 at 348 proves this.
            download_update(unwritable, *update, {});
            ADD_FAILURE() << what << ": the download went ahead";
        } catch (const Error& error) {
            EXPECT_TRUE(std::string_view(error.what()).starts_with(failure_start))
                << what << ": " << error.what();
        }
    }
    // Restored before the final download, which needs a writable folder.
    chmod(install_dir_.path().c_str(), 0755);
    EXPECT_EQ(package_requests, 0) << "no byte of the package is fetched";
    EXPECT_EQ(read_file(executable_), old_program_);
    // The writability check must leave no probe file behind.
    EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"velkor"}) << "no probe is left";

    // With a writable folder the package is fetched exactly once. The verified download is still
    // not placed in the install folder.
    download_update(options(), *update, {});
    EXPECT_EQ(package_requests, 1) << "a writable folder downloads";
    EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"velkor"});
}

// The usual packaged install: root owns the folder, an ordinary user runs the program. Checked
// in a child that becomes "nobody", before this process starts any thread.
TEST_F(UpdateFlow, AnotherUsersFolderIsNotWritable) {
    // Others may enter the folder, as they may enter /usr/bin, but not write in it.
    chmod(install_dir_.path().c_str(), geteuid() == 0 ? 0755 : 0555);
    // server_ is never started in this test, so the fork happens with no server thread running.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // _exit ends the child without running destructors or atexit handlers, so the forked copy of
    // the test state is not torn down twice. The exit code reports the outcome: 0 means the
    // expected refusal, 1 means the folder counted as writable, 2 means another error, and 3 means
    // the identity switch failed.
    if (child == 0) {
        const gid_t nobody = 65534;
        // Only root can change identity. The child drops its supplementary groups, then the group,
        // then the user, in that order, because after setuid it would lose the right to change the
        // others. Without root, the child stays the same user and faces the 0555 folder.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
            _exit(3);
        }
        try {
            require_writable_program_folder(executable_);
            _exit(1);
        } catch (const Error& error) {
            _exit(std::string_view(error.what()).starts_with("the program's folder ") ? 0 : 2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Restored before the assertions, so a failed ASSERT cannot leave the folder read-only.
    chmod(install_dir_.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the folder was writable, 2: another failure, "
                                         "3: the child could not become nobody";
    EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"velkor"});
    // Checked after the chmod back to 0755. Here the parent, as the folder's owner, must pass the
    // check.
    EXPECT_NO_THROW(require_writable_program_folder(executable_)) << "its owner may write";
}

// Builds that a package manager installs find no update and never fetch one.
TEST_F(UpdateFlow, WithSelfUpdateOffNothingIsAskedOrFetched) {
    std::atomic<int> requests = 0;
    // The logger runs once per request, so requests counts every request the server answers.
    server_->routes().set_logger([&](const auto&, const auto&) { ++requests; });
    offer("0.1.5", new_program_, sign(new_program_, "velkor 0.1.5 linux-x86_64", *signer_));
    const auto update = check_for_update(options());
    ASSERT_TRUE(update.has_value()) << "the same server offers an update to a self-updating build";
    // Snapshot after the one allowed check. Any later change to requests would mean the packaged
    // build contacted the server.
    const int asked = requests;

    auto packaged = options();
    // With self_update off, check_for_update reports nothing. download_update refuses with the
    // package-manager message, even though it is handed a valid update.
    packaged.self_update = false;
    EXPECT_FALSE(check_for_update(packaged).has_value());
    try {
        download_update(packaged, *update, {});
        ADD_FAILURE() << "a packaged build downloaded an update";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "this installation is updated by its package manager");
    }
    EXPECT_EQ(requests, asked) << "no request leaves a packaged build";
    EXPECT_EQ(read_file(executable_), old_program_);
    EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"velkor"});
}

// The transport: https only, verified certificates, capped answers.
class UpdateTransport : public UpdateFlow {
  protected:
    // Returns an empty string when the check succeeds, so EXPECT_EQ prints the unexpected message
    // or the lack of one.
    std::string check_failure(const UpdaterOptions& with) {
        try {
            check_for_update(with);
            return "";
        } catch (const Error& error) {
            return error.what();
        }
    }
};

TEST_F(UpdateTransport, RefusesAnEndpointWithoutHttps) {
    for (const char* endpoint : {"http://127.0.0.1:9/latest.json", "ftp://updates.velkor.app/x",
                                 "updates.velkor.app/latest.json", "HTTP://x/latest.json"}) {
        auto insecure = options();
        // The first endpoint is valid. One insecure endpoint, including an uppercase scheme or no
        // scheme at all, still rejects the whole configuration with the same message.
        insecure.endpoints = {server_->url("/latest.json"), endpoint};
        EXPECT_EQ(check_failure(insecure),
                  "The configured updater endpoint must use a secure protocol like `https`.")
            << endpoint;
    }
}

TEST_F(UpdateTransport, RefusesARedirectToHttp) {
    // A second server built with default Options; /latest.json on the https server redirects to
    // it. The redirect must be refused, not followed.
    auto plain = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Options{});
    plain->routes().Get("/latest.json", [](const auto&, auto& response) {
        response.set_content(manifest_for("0.1.5", "https://u.test/p", "c2ln"), "application/json");
    });
    plain->start();
    const auto target = plain->url("/latest.json");
    server_->routes().Get("/latest.json",
                          [target](const auto&, auto& response) { response.set_redirect(target); });
    // A relative redirect stays on the same https origin, so it must be followed.
    server_->routes().Get("/moved.json", [](const auto&, auto& response) {
        response.set_redirect("/latest-real.json");
    });
    server_->routes().Get("/latest-real.json", [](const auto&, auto& response) {
        response.set_content(manifest_for("0.1.5", "https://u.test/p", "c2ln"), "application/json");
    });
    server_->start();
    EXPECT_EQ(check_failure(options()),
              "the updater response was redirected to an address that does not use https");

    auto moved = options();
    moved.endpoints = {server_->url("/moved.json")};
    EXPECT_TRUE(check_for_update(moved).has_value()) << "an https redirect is followed";
}

TEST_F(UpdateTransport, RefusesACertificateFromAnotherAuthority) {
    // The impostor presents a certificate from the unknown authority. Against the pinned ca_file,
    // the TLS handshake fails and no manifest is read.
    auto impostor = test::https_server(*unknown_);
    impostor->routes().Get("/latest.json", [](const auto&, auto& response) {
        response.set_content(manifest_for("0.1.5", "https://u.test/p", "c2ln"), "application/json");
    });
    impostor->start();
    auto misled = options();
    misled.endpoints = {impostor->url("/latest.json")};
    EXPECT_TRUE(check_failure(misled).starts_with("the updater response could not be fetched"));
}

TEST_F(UpdateTransport, RefusesAnOversizedManifest) {
    // Padding alone is default_manifest_limit bytes, so the body always exceeds the limit.
    const std::string padding(default_manifest_limit, ' ');
    const auto oversized = manifest_for("0.1.5", "https://u.test/p", "c2ln") + padding;
    server_->routes().Get("/announced.json", [oversized](const auto&, auto& response) {
        response.set_content(oversized, "application/json");
    });
    // The same body is sent in chunks without a Content-Length. The limit must hold both when the
    // size is announced up front and when it only shows while reading.
    server_->routes().Get("/chunked.json", [oversized](const auto&, auto& response) {
        response.set_chunked_content_provider(
            "application/json", [oversized](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= oversized.size()) {
                    sink.done();
                    return true;
                }
                // Sends at most 16384 bytes per call, so the body arrives as many chunks.
                const auto length = std::min<std::size_t>(16384, oversized.size() - offset);
                return sink.write(oversized.data() + offset, length);
            });
    });
    server_->start();
    for (const char* path : {"/announced.json", "/chunked.json"}) {
        auto with = options();
        with.endpoints = {server_->url(path)};
        EXPECT_EQ(check_failure(with), "the updater response is larger than 1048576 bytes") << path;
    }
}

// A server that trickles its answer is cut off by the low-speed bound, not after minutes.
TEST_F(UpdateTransport, CutsOffATricklingServer) {
    std::atomic<bool> client_left{false};
    std::atomic<bool> trickle_finished{false};
    server_->routes().Get("/latest.json", [&](const auto&, auto& response) {
        response.set_chunked_content_provider(
            "application/json", [&](std::size_t offset, httplib::DataSink& sink) {
                // At one byte every 200 ms, 40 bytes would take 8 s, about 5 bytes/s. That is far
                // under the default 1024 bytes/s floor.
                if (offset >= 40) {  // 40 bytes over 8 s, if the client stays
                    trickle_finished = true;
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (!sink.write(" ", 1)) {
                    client_left = true;
                    return false;
                }
                return true;
            });
    });
    server_->start();
    auto with = options();
    // One second below the speed floor is enough to abort. The transfer therefore ends long before
    // the 8 s the full trickle would take.
    with.transport.low_speed_seconds = 1;
    EXPECT_TRUE(check_failure(with).starts_with("the updater response could not be fetched"));
    // trickle_finished still false shows the client gave up before the last byte was written.
    EXPECT_FALSE(trickle_finished);
    // Pins the defaults: a transfer is aborted after 10 s below 1024 bytes/s.
    EXPECT_EQ(TransportOptions{}.low_speed_bytes_per_second, 1'024);
    EXPECT_EQ(TransportOptions{}.low_speed_seconds, 10);
}

TEST_F(UpdateTransport, TriesTheNextEndpointWhenOneFails) {
    server_->routes().Get("/broken.json",
                          [](const auto&, auto& response) { response.status = 500; });
    server_->routes().Get("/latest.json", [](const auto&, auto& response) {
        response.set_content(manifest_for("0.1.5", "https://u.test/p", "c2ln"), "application/json");
    });
    server_->start();
    auto with = options();
    with.endpoints = {server_->url("/broken.json")};
    // With only the broken endpoint, its status is reported. Adding a working endpoint after it
    // makes the check succeed through the fallback.
    EXPECT_EQ(check_failure(with), "the update endpoint answered with status 500");
    with.endpoints = {server_->url("/broken.json"), server_->url("/latest.json")};
    EXPECT_TRUE(check_for_update(with).has_value());
}

}  // namespace
}  // namespace velkor::updater
