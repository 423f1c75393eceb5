// The "updater" component through the shell's Component interface, with a small Runtime.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "support/fake_runtime.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/test_tls.h"
#include "updater/installer.h"
#include "updater/minisign.h"
#include "updater/updater_options.h"

namespace velkor::updater {
namespace {

using nlohmann::json;
using test::FakeRuntime;
using test::LoopbackHttpServer;
using test::read_file;
using test::TempDir;
using test::TestCertificates;
using test::TestSigningKey;
using test::write_file;

// How one call ended, and on which thread its answer came.
struct Answer {
    // When true, text holds the reply's JSON; when false, it holds the error message.
    bool ok = false;
    std::string text;
    // The thread the reply ran on, which call() compares with the test's own thread.
    std::thread::id thread;
};

// Each test gets a fresh install directory, work directory, HTTPS server and runtime. The CA, the
// certificates and the signing key cost several external commands, so they are made once for the
// whole suite.
class UpdaterComponentTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Deleted in reverse order in TearDownTestSuite: the directory, whose destructor removes
        // the key and certificate files, goes last.
        keys_ = new TempDir;
        certificates_ = new TestCertificates(keys_->path(), "component");
        signer_ = new TestSigningKey(keys_->path());
    }
    static void TearDownTestSuite() {
        delete signer_;
        delete certificates_;
        delete keys_;
    }

    void SetUp() override {
        // This file plays the running program: a successful install replaces its contents.
        executable_ = install_dir_ / "velkor";
        write_file(executable_, old_program_);
        // Mode 0755 makes it executable, like the real installed binary.
        chmod(executable_.c_str(), 0755);
        // The server is bound but does not accept yet; offer() adds the routes and then starts it.
        server_ = test::https_server(*certificates_);
    }

    // Offers version with a package signed for signed_version.
    void offer(const std::string& version, const std::string& signed_version) {
        const auto file = work_ / "package";
        write_file(file, new_program_);
        // The signed comment carries signed_version, which may differ from the manifest's version;
        // RejectsARollbackAndLeavesTheProgramAlone relies on that gap.
        const auto signature = signer_->sign(file, "velkor " + signed_version + " linux-x86_64");
        // The platform entry points at this test server's package route, and its signature is the
        // Base64 of the whole signature file's text.
        const auto manifest =
            json{{"version", version},
                 {"notes", "Corrections"},
                 {"pub_date", "2026-12-01T10:00:00Z"},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", server_->url("/velkor")}, {"signature", test::base64(signature)}}}}}}
                .dump();
        // The manifest is captured by value, so the handler keeps its own copy after offer()
        // returns.
        server_->routes().Get("/latest.json", [manifest](const auto&, auto& response) {
            response.set_content(manifest, "application/json");
        });
        server_->routes().Get("/velkor", [this](const auto&, auto& response) {
            response.set_content(new_program_, "application/octet-stream");
        });
        // Started only after both routes are in, because httplib reads its routes while serving.
        server_->start();
    }

    shell::ComponentPtr component(std::vector<std::string> endpoints = {},
                                  bool self_update = true) {
        UpdaterOptions options;
        options.self_update = self_update;
        // With no endpoints given, the component checks this test server's manifest.
        options.endpoints = endpoints.empty()
                                ? std::vector<std::string>{server_->url("/latest.json")}
                                : std::move(endpoints);
        options.pubkey = signer_->pubkey_setting();
        // This matches old_program_: offering 0.1.4 means there is no update, and 0.1.5 means
        // there is one.
        options.current_version = "0.1.4";
        options.executable = executable_;
        // Points the component's transport at the test CA, so it accepts the loopback certificate.
        options.transport.ca_file = certificates_->ca().string();
        return make_updater_component(std::move(options));
    }

    // Makes one call and pumps the runtime until it is answered. Nothing when the component
    // does not serve the command.
    std::optional<Answer> call(shell::Component& updater, const std::string& command,
                               json args = json::object()) {
        std::optional<Answer> answer;
        shell::Call call{command, std::move(args), shell::Reply([&answer](Outcome outcome) {
                             answer = Answer{outcome.ok(),
                                             outcome.ok() ? outcome.json() : outcome.message(),
                                             std::this_thread::get_id()};
                         })};
        // False means the component does not serve this command, so no reply is awaited.
        if (!updater.handle(call, runtime_)) {
            return std::nullopt;
        }
        // Posted tasks, including the reply, run on this thread while it pumps, with the default
        // timeout of 30 seconds.
        EXPECT_TRUE(runtime_.pump_until([&answer] { return answer.has_value(); }))
            << command << " was not answered";
        if (answer) {
            // A reply must come through post() onto the main thread, not straight from a worker
            // thread started by spawn().
            EXPECT_EQ(answer->thread, std::this_thread::get_id())
                << command << " was answered off the main thread";
        }
        return answer;
    }

    static inline TempDir* keys_ = nullptr;
    static inline TestCertificates* certificates_ = nullptr;
    static inline TestSigningKey* signer_ = nullptr;

    TempDir install_dir_;
    TempDir work_;
    std::filesystem::path executable_;
    const std::string old_program_ = "the running version 0.1.4";
    // The new contents differ from old_program_, so reading the executable shows which version is
    // in place.
    const std::string new_program_ = std::string(64 * 1024, 'N') + "the new version 0.1.5";
    std::unique_ptr<LoopbackHttpServer> server_;
    FakeRuntime runtime_;
};

TEST_F(UpdaterComponentTest, ServesTheFourUpdaterCommandsOnly) {
    offer("0.1.4", "0.1.4");
    const auto updater = component();
    EXPECT_EQ(updater->name(), "updater");
    // Neither "restart" nor the capitalised "Check" is served, so the match on command names is
    // case-sensitive.
    EXPECT_EQ(call(*updater, "restart"), std::nullopt);
    EXPECT_EQ(call(*updater, "Check"), std::nullopt);
}

TEST_F(UpdaterComponentTest, AnswersNullWhenThereIsNoUpdate) {
    offer("0.1.4", "0.1.4");
    const auto updater = component();
    const auto answer = call(*updater, "check");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text, "null");
}

TEST_F(UpdaterComponentTest, APackagedBuildFindsNoUpdateAndAsksNothing) {
    std::atomic<int> requests = 0;
    // The logger counts every request the server answers; it is set before offer() starts the
    // server.
    server_->routes().set_logger([&](const auto&, const auto&) { ++requests; });
    offer("0.1.5", "0.1.5");
    // With self_update false, the check answers null without sending a single request, and the
    // executable keeps its old contents.
    const auto updater = component({}, false);
    const auto answer = call(*updater, "check");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text, "null");
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(read_file(executable_), old_program_);
}

TEST_F(UpdaterComponentTest, ChecksDownloadsAndInstallsTheUpdateAtStart) {
    offer("0.1.5", "0.1.5");
    const auto updater = component();
    const auto checked = call(*updater, "check");
    ASSERT_TRUE(checked && checked->ok) << (checked ? checked->text : "");
    const auto handle = json::parse(checked->text);
    // The rid is copied from the answer because its value is not fixed. The manifest's pub_date
    // and notes come back as date and body.
    EXPECT_EQ(handle, (json{{"rid", handle["rid"]},
                            {"currentVersion", "0.1.4"},
                            {"version", "0.1.5"},
                            {"date", "2026-12-01T10:00:00Z"},
                            {"body", "Corrections"}}));
    ASSERT_TRUE(handle["rid"].is_number_unsigned());

    const auto installed = call(*updater, "download_and_install", {{"rid", handle["rid"]}});
    ASSERT_TRUE(installed.has_value());
    EXPECT_TRUE(installed->ok) << installed->text;
    EXPECT_EQ(installed->text, "null");
    EXPECT_EQ(read_file(executable_), new_program_);
    // The old program stays beside the new one, under the executable's name with ".previous"
    // appended.
    EXPECT_EQ(read_file(executable_.string() + ".previous"), old_program_);
    EXPECT_FALSE(runtime_.exit_status.has_value()) << "Linux installs keep the program running";
}

TEST_F(UpdaterComponentTest, DownloadsThenInstallsInTwoSteps) {
    offer("0.1.5", "0.1.5");
    const auto updater = component();
    const auto checked = call(*updater, "check");
    ASSERT_TRUE(checked && checked->ok);
    // The same rid argument is reused for every later call in this test.
    const json rid = {{"rid", json::parse(checked->text)["rid"]}};

    const auto early = call(*updater, "install", rid);
    ASSERT_TRUE(early.has_value());
    EXPECT_FALSE(early->ok);
    // Installing before any download fails with this exact text.
    EXPECT_EQ(early->text, "this update has not been downloaded");

    const auto downloaded = call(*updater, "download", rid);
    ASSERT_TRUE(downloaded && downloaded->ok) << (downloaded ? downloaded->text : "");
    // A download on its own leaves the installed program unchanged.
    EXPECT_EQ(read_file(executable_), old_program_);

    const auto installed = call(*updater, "install", rid);
    ASSERT_TRUE(installed && installed->ok) << (installed ? installed->text : "");
    EXPECT_EQ(read_file(executable_), new_program_);

    const auto again = call(*updater, "install", rid);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->ok) << "the downloaded package is used once";
}

TEST_F(UpdaterComponentTest, RejectsCallsWithoutAKnownRid) {
    offer("0.1.5", "0.1.5");
    const auto updater = component();
    for (const auto& args : {json::object(), json{{"rid", "1"}}, json{{"rid", -1}},
                             json{{"rid", 1.5}}, json{{"rid", 999}}, json::array()}) {
        for (const char* command : {"download", "install", "download_and_install"}) {
            const auto answer = call(*updater, command, args);
            ASSERT_TRUE(answer.has_value());
            EXPECT_FALSE(answer->ok) << command << ' ' << args.dump();
        }
    }
}

TEST_F(UpdaterComponentTest, RejectsARollbackAndLeavesTheProgramAlone) {
    // The check itself succeeds; only the install compares the version in the signature with the
    // manifest's and refuses it.
    offer("0.1.5", "0.1.3");  // a genuine package of 0.1.3, offered as 0.1.5
    const auto updater = component();
    const auto checked = call(*updater, "check");
    ASSERT_TRUE(checked && checked->ok);
    const auto installed =
        call(*updater, "download_and_install", {{"rid", json::parse(checked->text)["rid"]}});
    ASSERT_TRUE(installed.has_value());
    EXPECT_FALSE(installed->ok);
    EXPECT_EQ(installed->text,
              "the update package is signed as version 0.1.3, not the offered version 0.1.5");
    EXPECT_EQ(read_file(executable_), old_program_);
}

TEST_F(UpdaterComponentTest, RejectsACheckOfAnInsecureEndpointWithItsText) {
    offer("0.1.5", "0.1.5");
    // A plain-http endpoint makes the check fail with this exact text.
    const auto updater = component({"http://127.0.0.1:9/latest.json"});
    const auto answer = call(*updater, "check");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text,
              "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(UpdaterOptionsFromContext, UsesTheConfiguredEndpointKeyAndVersion) {
    // Built from an empty asset table, so the endpoint and key come from the context's own
    // configuration.
    const auto context = make_app_context(assets::AssetTable({}));
    ASSERT_EQ(context.updater.endpoints,
              std::vector<std::string>{"https://updates.velkor.app/latest.json"});
    // The configured key is the repository's public key, and it decodes strictly.
    EXPECT_EQ(context.updater.pubkey,
              test::base64(read_file(VELKOR_SOURCE_DIR "/keys/updater.pub")));
    EXPECT_NO_THROW(minisign::PublicKey::from_base64(context.updater.pubkey));

    // Cleared first, so values already in the environment cannot change the defaults checked
    // below.
    unsetenv("VELKOR_TEST_UPDATER_ENDPOINT");
    unsetenv("VELKOR_TEST_UPDATER_PUBKEY");
    unsetenv("VELKOR_TEST_UPDATER_CA");
    const auto configured = options_from_context(context);
    EXPECT_EQ(configured.endpoints, context.updater.endpoints);
    EXPECT_EQ(configured.pubkey, context.updater.pubkey);
    EXPECT_EQ(configured.current_version, context.identity.version);
    EXPECT_EQ(configured.windows_install_mode, "passive");
    // No CA file means the system's trust store is used.
    EXPECT_EQ(configured.transport.ca_file, std::nullopt) << "the system's trust store";
    EXPECT_EQ(configured.executable, current_executable());
    // The limits are 1 MiB for the manifest and 200 MiB for the package.
    EXPECT_EQ(configured.manifest_limit, 1024u * 1024u);
    EXPECT_EQ(configured.package_limit, 200u * 1024u * 1024u);
    EXPECT_EQ(configured.self_update, VELKOR_SELF_UPDATE_BUILD == 1) << "the build's choice";

    // This is a test build: the hooks are compiled in and read from the environment.
    setenv("VELKOR_TEST_UPDATER_ENDPOINT", "https://127.0.0.1:1/latest.json", 1);
    setenv("VELKOR_TEST_UPDATER_CA", "/tmp/test-ca.pem", 1);
    const auto hooked = options_from_context(context);
    // Cleared again right after reading, so later tests see the defaults.
    unsetenv("VELKOR_TEST_UPDATER_ENDPOINT");
    unsetenv("VELKOR_TEST_UPDATER_CA");
    // The hooked values replace the configured endpoint and CA file.
    EXPECT_EQ(hooked.endpoints, std::vector<std::string>{"https://127.0.0.1:1/latest.json"});
    EXPECT_EQ(hooked.transport.ca_file, "/tmp/test-ca.pem");
}

}  // namespace
}  // namespace velkor::updater
