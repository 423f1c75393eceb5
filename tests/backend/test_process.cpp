// The velkor-backend program itself: start-up refusals, the request log and a graceful stop
// on SIGTERM with requests in flight.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "backend/https_client.h"
#include "support/child_process.h"
#include "support/fake_providers.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// Built once, on the first call from any test, and shared by every test in this file until the
// program ends; certificates() and the credential files all live inside it.
const TempDir& directory() {
    static const TempDir dir;
    return dir;
}
// Creates the certificate set inside the shared directory on first use, so directory() is always
// constructed first; all fakes and the program under test then use this one CA.
const TestCertificates& certificates() {
    static const TestCertificates certs(directory().path(), "backend-process");
    return certs;
}

// The file name carries the mode in decimal, so 0600 becomes "epic-384.json" and 0640 becomes
// "epic-416.json"; each mode gets its own file. The permissions are set only after the JSON is
// written, and the returned path is what the program is told to read.
std::string epic_file(const EpicAccount& account, mode_t mode) {
    const auto path = directory() / ("epic-" + std::to_string(mode) + ".json");
    write_file(path, nlohmann::json{{"accountId", account.account_id},
                                    {"deviceId", account.device_id},
                                    {"secret", account.secret},
                                    {"clientId", account.client_id},
                                    {"clientSecret", account.client_secret}}
                         .dump());
    ::chmod(path.c_str(), mode);
    return path.string();
}

// Port 0 in the listen address lets the system choose a free port, which port_of() then reads from
// the program's log. XDG_CONFIG_HOME points inside the test directory, so the program never reads
// a configuration from the real user's home.
std::map<std::string, std::string> environment_for(const FakeEpic& fake, const std::string& file) {
    return {{"VELKOR_BACKEND_LISTEN", "127.0.0.1:0"},
            {"VELKOR_BACKEND_EPIC_CREDENTIALS_FILE", file},
            {"VELKOR_BACKEND_TEST_EPIC_URL", fake.base_url()},
            {"VELKOR_BACKEND_TEST_CA_FILE", certificates().ca().string()},
            {"XDG_CONFIG_HOME", (directory() / "no-config").string()}};
}

// Waits up to 10 s for a stdout line containing "listening" in quotes, parses that line as JSON
// and reads its port member. A return of 0 means no such line came in time; callers assert against
// it and print stderr.
int port_of(ChildProcess& process) {
    const auto line = process.wait_line("\"listening\"", 10s);
    if (!line) return 0;
    return nlohmann::json::parse(*line)["port"].get<int>();
}

// Runs with an empty environment: the program must exit with 0 and name each of these four
// settings somewhere in its standard output.
TEST(Program, HelpListsTheSettings) {
    ChildProcess process(VELKOR_BACKEND_BINARY, {"--help"}, {});
    ASSERT_EQ(process.wait_exit(5s), 0);
    for (const char* name : {"VELKOR_BACKEND_LISTEN", "VELKOR_BACKEND_PROVIDER",
                             "VELKOR_BACKEND_CACHE_BYTES", "VELKOR_BACKEND_TRUSTED_PROXIES"}) {
        EXPECT_NE(process.output().find(name), std::string::npos) << name;
    }
}

// Mode 0640 lets the file's group read it, so start-up must fail with exit code 2. The error
// output must name the remedy without echoing the secret it has just read.
TEST(Program, RefusesCredentialsOthersMayRead) {
    const EpicAccount account;
    FakeEpic fake(certificates(), account);
    ChildProcess process(VELKOR_BACKEND_BINARY, {},
                         environment_for(fake, epic_file(account, 0640)));
    ASSERT_EQ(process.wait_exit(5s), 2);
    EXPECT_NE(process.errors().find("chmod 600"), std::string::npos) << process.errors();
    EXPECT_EQ(process.errors().find(account.secret), std::string::npos);
}

// Two requests for one name, then an unknown path. Waiting for the "other" route line ensures the
// third request has been logged before the whole output is read.
TEST(Program, LogsOneLinePerRequestWithoutTheName) {
    const EpicAccount account;
    FakeEpic fake(certificates(), account);
    ChildProcess process(VELKOR_BACKEND_BINARY, {},
                         environment_for(fake, epic_file(account, 0600)));
    const int port = port_of(process);
    ASSERT_NE(port, 0) << process.errors();
    httplib::Client client("127.0.0.1", port);
    ASSERT_EQ(client.Get("/v1/stats/Corbeau%20Rouge")->status, 200);
    ASSERT_EQ(client.Get("/v1/stats/Corbeau%20Rouge")->status, 200);
    ASSERT_EQ(client.Get("/nowhere")->status, 404);
    const auto line = process.wait_line("\"route\":\"other\"", 5s);
    ASSERT_TRUE(line);
    const auto log = process.output();
    // Searching for "orbeau" also catches a lower-cased or folded form of the name, and "Corbeau"
    // catches the percent-encoded path as it was sent.
    EXPECT_EQ(log.find("Corbeau"), std::string::npos);
    EXPECT_EQ(log.find("orbeau"), std::string::npos);
    EXPECT_EQ(log.find(account.secret), std::string::npos);
    EXPECT_EQ(log.find("eg1~"), std::string::npos);
    std::vector<nlohmann::json> entries;
    std::istringstream lines(log);
    // Every stdout line must parse as JSON on its own; a single line that does not parse throws
    // and fails the test.
    for (std::string text; std::getline(lines, text);)
        entries.push_back(nlohmann::json::parse(text));
    ASSERT_EQ(entries.size(), 4U);  // the start-up line and three requests
    EXPECT_EQ(entries[1]["status"], 200);
    EXPECT_EQ(entries[1]["cache"], "miss");
    EXPECT_EQ(entries[1]["provider"], "ok");
    EXPECT_EQ(entries[2]["cache"], "hit");
    // The same name yields the same hash on the miss and on the hit, so log lines can be matched
    // without the name appearing in them.
    EXPECT_EQ(entries[1]["nameHash"], entries[2]["nameHash"]);
    EXPECT_EQ(entries[3]["status"], 404);
    for (const char* member :
         {"time", "method", "route", "status", "durationMs", "cache", "provider"}) {
        EXPECT_TRUE(entries[1].contains(member)) << member;
    }
    // An idle program stops cleanly on SIGTERM with exit code 0.
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait_exit(5s), 0);
}

TEST(Program, SigtermFinishesRequestsInFlightThenExits) {
    const EpicAccount account;
    FakeEpic fake(certificates(), account);
    // An 800 ms delay on every provider answer keeps all three requests open while the signal
    // arrives.
    fake.delay = 800ms;
    ChildProcess process(VELKOR_BACKEND_BINARY, {},
                         environment_for(fake, epic_file(account, 0600)));
    const int port = port_of(process);
    ASSERT_NE(port, 0) << process.errors();
    std::vector<std::thread> clients;
    std::vector<int> statuses(3, 0);
    // Each thread has its own client with a 10 s read timeout and writes only its own slot; -1
    // records that no answer came at all.
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        clients.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(10, 0);
            const auto result = client.Get("/v1/stats/Retard" + std::to_string(i));
            statuses[i] = result ? result->status : -1;
        });
    }
    // Every request has reached the provider before the signal.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (fake.calls("stats") < 3 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    // If fewer than three calls reached the fake within 5 s, the signal would not meet requests in
    // flight, so the test stops here.
    ASSERT_EQ(fake.calls("stats"), 3);
    const auto signalled = std::chrono::steady_clock::now();
    process.signal(SIGTERM);
    for (auto& client : clients) client.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(process.wait_exit(5s), 0);
    // Measured from the signal: exiting within 3 s shows the program waited only for the 800 ms
    // calls already running.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    httplib::Client late("127.0.0.1", port);
    // After exit nothing listens on the port, so the connection fails and the result is empty.
    EXPECT_FALSE(late.Get("/v1/stats/x"));  // no longer accepting
}

}  // namespace
}  // namespace velkor::test
