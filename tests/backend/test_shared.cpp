// Several instances on one real redis-server (started here on a free loopback port) and one
// counting fake provider: single flight, provider pace and pause, Redis going away and coming
// back, a lock holder that dies, and the metrics that tell about it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend/https_client.h"
#include "backend/metrics.h"
#include "backend/name_path.h"
#include "backend/redis_url.h"
#include "backend/shared_records.h"
#include "support/backend_harness.h"
#include "support/child_process.h"

namespace velkor::backend {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FakeFortniteApi;
using test::InProcessBackend;

const test::TempDir& directory() { return test::program_directory(); }
const test::TestCertificates& certificates() {
    return test::program_certificates("backend-shared");
}

unsigned short free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A throw-away redis-server: no persistence, loopback only, stopped and started again on the
// same port when a test asks.
class RedisServer {
  public:
    RedisServer() : port_(free_port()) { start(); }
    void start() {
        process_ = std::make_unique<ChildProcess>(
            "/usr/bin/redis-server",
            std::vector<std::string>{"--port", std::to_string(port_), "--bind", "127.0.0.1",
                                     "--save", "", "--appendonly", "no"},
            std::map<std::string, std::string>{});
        if (!process_->wait_line("Ready to accept connections", 10s)) {
            throw std::runtime_error("redis-server did not start");
        }
    }
    void stop() { process_.reset(); }
    [[nodiscard]] unsigned short port() const { return port_; }
    [[nodiscard]] std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  private:
    unsigned short port_;
    std::unique_ptr<ChildProcess> process_;
};

Settings shared_settings(const RedisServer& redis, const FakeFortniteApi& fake) {
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    settings.redis = RedisEndpoint{.host = "127.0.0.1", .port = redis.port(), .database = 0};
    settings.admin_address = "127.0.0.1";
    settings.admin_port = 0;
    settings.fortnite_api_rate = 4;
    // Generous, so a busy test machine does not turn a slow Redis answer into a fallback;
    // the outages below are refused connections, noticed at once.
    settings.redis_timeout = 1s;
    return settings;
}

Credentials key() { return test::fortnite_api_credentials("fa-key"); }

std::string stats_path(const std::string& name) { return "/v1/stats/" + percent_encode(name); }

// The value of one sample in Prometheus text, 0 when absent.
double sample(const std::string& text, const std::string& series) {
    const auto at = text.find("\n" + series + " ");
    if (at == std::string::npos) return 0;
    return std::stod(text.substr(at + series.size() + 2));
}

std::string readiness(const InProcessBackend& backend) {
    httplib::Client client("127.0.0.1", backend.admin_port());
    const auto result = client.Get("/readyz");
    if (!result) return "no answer";
    return nlohmann::json::parse(result->body).value("status", "");
}

struct Cluster {
    RedisServer redis;
    FakeFortniteApi fake{certificates(), "fa-key"};
    std::vector<std::unique_ptr<InProcessBackend>> instances;

    explicit Cluster(std::size_t count, const std::function<void(Settings&)>& adjust = {}) {
        for (std::size_t i = 0; i < count; ++i) {
            auto settings = shared_settings(redis, fake);
            if (adjust) adjust(settings);
            instances.push_back(std::make_unique<InProcessBackend>(settings, key()));
        }
    }
    InProcessBackend& operator[](std::size_t i) { return *instances.at(i); }
};

// Statuses of `count` requests spread over the instances, all sent at once.
std::vector<int> request_all(Cluster& cluster, std::size_t count,
                             const std::function<std::string(std::size_t)>& path) {
    std::vector<std::future<int>> answers;
    for (std::size_t i = 0; i < count; ++i) {
        answers.push_back(std::async(std::launch::async, [&cluster, &path, i] {
            const auto result = cluster[i % cluster.instances.size()].get(path(i));
            return result ? result->status : 0;
        }));
    }
    std::vector<int> statuses;
    for (auto& answer : answers) statuses.push_back(answer.get());
    return statuses;
}

// The most arrivals at the provider within any 0.9 s. The slots are spaced so that calls
// reaching the provider up to 100 ms off their slot still keep every second within the rate;
// a busy test machine can delay one call more than that, so the tests allow for it here and
// still catch any burst or doubled slot.
long busiest_window(const std::vector<std::chrono::steady_clock::time_point>& arrivals) {
    long most = 0;
    for (const auto& first : arrivals) {
        most = std::max<long>(most, std::count_if(arrivals.begin(), arrivals.end(), [&](auto at) {
                                  return at >= first && at < first + 900ms;
                              }));
    }
    return most;
}

TEST(SharedState, OneProviderCallForOneNameAcrossInstances) {
    Cluster cluster(3);
    cluster.fake.delay = 400ms;
    const auto statuses =
        request_all(cluster, 300, [](std::size_t) { return stats_path("Retard Partage"); });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 300);
    EXPECT_EQ(cluster.fake.calls("stats"), 1);
    double shared_waits = 0;
    double calls = 0;
    for (auto& instance : cluster.instances) {
        const auto metrics = instance->metrics();
        shared_waits += sample(metrics, R"(velkor_coalesced_waits_total{scope="shared"})");
        calls +=
            sample(metrics, R"(velkor_provider_calls_total{provider="fortnite-api",outcome="ok"})");
    }
    EXPECT_EQ(calls, 1);
    // One flight per instance at most; those that did not call waited on the one that did.
    EXPECT_GE(shared_waits, 1);
    EXPECT_LE(shared_waits, 2);
    // Any instance now answers from the shared cache.
    EXPECT_EQ(cluster[1].get(stats_path("retard partage"))->status, 200);
    EXPECT_EQ(cluster.fake.calls("stats"), 1);
}

TEST(SharedState, ProviderNeverSeesMoreThanItsRate) {
    Cluster cluster(3);
    cluster.fake.delay = 0ms;
    const auto statuses = request_all(
        cluster, 200, [](std::size_t i) { return stats_path("Joueur " + std::to_string(i)); });
    for (const int status : statuses) EXPECT_TRUE(status == 200 || status == 429) << status;
    const auto arrivals = cluster.fake.arrivals();
    // The pace admits up to two seconds ahead at 4/s: several calls, far from 200.
    EXPECT_GE(arrivals.size(), 4U);
    EXPECT_LE(arrivals.size(), 14U);
    EXPECT_LE(busiest_window(arrivals), 4);
    EXPECT_GT(
        sample(cluster[0].metrics(), R"(velkor_limiter_refusals_total{limiter="provider"})") +
            sample(cluster[1].metrics(), R"(velkor_limiter_refusals_total{limiter="provider"})") +
            sample(cluster[2].metrics(), R"(velkor_limiter_refusals_total{limiter="provider"})"),
        0);
}

TEST(SharedState, ProviderPauseReachesEveryInstance) {
    Cluster cluster(2);
    const auto limited = cluster[0].get(stats_path("Limite"));
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    cluster.fake.reset_calls();
    const auto other = cluster[1].get(stats_path("Corbeau Rouge"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 429);
    EXPECT_GE(std::stoi(other->get_header_value("Retry-After")), 5);
    EXPECT_EQ(cluster.fake.calls("stats"), 0);
}

TEST(SharedState, PerAddressLimitIsShared) {
    Cluster cluster(2, [](Settings& settings) {
        settings.client_per_minute = 6;
        settings.client_burst = 3;
    });
    std::vector<int> statuses;
    for (std::size_t i = 0; i < 6; ++i) {
        statuses.push_back(cluster[i % 2].get(stats_path("Corbeau Rouge"))->status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429, 429}));
}

// How long after losing Redis an instance calls the provider for nothing new: every slot the
// shared pace may have handed out, then one second.
Duration alone_after(const Settings& settings) { return settings.max_provider_wait + 1s; }

// How long after a Redis restart the shared pace hands out nothing: long enough for every
// instance still on its own to notice Redis back and for its last slots to pass.
Duration floor_after_restart(const Settings& settings) {
    return 500ms + settings.redis_timeout + settings.max_provider_wait + 1s;
}

void wait_ready(Cluster& cluster) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (auto& instance : cluster.instances) {
        while (readiness(*instance) != "ready" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
    }
}

TEST(SharedState, RedisOutageFallsBackAndRecovers) {
    Settings chosen;
    Cluster cluster(2, [&chosen](Settings& settings) {
        settings.max_provider_wait = 300ms;
        chosen = settings;
    });
    EXPECT_EQ(readiness(cluster[0]), "ready");
    ASSERT_EQ(cluster[0].get(stats_path("Corbeau Rouge"))->status, 200);
    cluster.redis.stop();
    // Each instance first waits out what the shared pace may still have handed out.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto refused = cluster[i].get(stats_path("Pendant " + std::to_string(i)));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 429);
        EXPECT_FALSE(refused->get_header_value("Retry-After").empty());
    }
    std::this_thread::sleep_for(alone_after(chosen) + 100ms);
    for (std::size_t i = 0; i < 20; ++i) {
        const auto result = cluster[i % 2].get(stats_path("Pendant " + std::to_string(i % 4)));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << i;
    }
    EXPECT_EQ(readiness(cluster[0]), "degraded");
    const auto during = cluster[0].metrics();
    EXPECT_GT(sample(during, R"(velkor_redis_fallbacks_total{operation="cache"})"), 0);
    EXPECT_GT(sample(during, R"(velkor_redis_fallbacks_total{operation="pace"})"), 0);
    EXPECT_GT(sample(during, "velkor_redis_errors_total"), 0);
    {
        httplib::Client admin("127.0.0.1", cluster[0].admin_port());
        EXPECT_NE(admin.Get("/metrics")->body.find("\nvelkor_redis_up 0\n"), std::string::npos);
    }

    cluster.redis.start();
    std::this_thread::sleep_for(600ms);  // past the client's reconnect pause
    wait_ready(cluster);
    ASSERT_EQ(readiness(cluster[0]), "ready");
    ASSERT_EQ(readiness(cluster[1]), "ready");
    const auto before = cluster.fake.calls("stats");
    // The restarted Redis knows nothing of the pace: the first caller sets a floor for all.
    const auto floored = cluster[0].get(stats_path("Apres Retour"));
    ASSERT_TRUE(floored);
    EXPECT_EQ(floored->status, 429);
    EXPECT_EQ(cluster[1].get(stats_path("Autre Retour"))->status, 429);
    std::this_thread::sleep_for(floor_after_restart(chosen));
    ASSERT_EQ(cluster[0].get(stats_path("Apres Retour"))->status, 200);
    ASSERT_EQ(cluster[1].get(stats_path("Apres Retour"))->status, 200);
    EXPECT_EQ(cluster.fake.calls("stats"), before + 1);  // the second came from Redis
}

// One command to Redis over a plain socket, as anyone who can reach it could send: the reply's
// text (a bulk string's contents, "(nil)", or a status, error or integer line).
std::string redis_command(unsigned short port, const std::vector<std::string>& arguments) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot reach redis-server");
    }
    std::string request = "*" + std::to_string(arguments.size()) + "\r\n";
    for (const auto& argument : arguments) {
        request += "$" + std::to_string(argument.size()) + "\r\n" + argument + "\r\n";
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const auto count = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
    }
    std::string reply;
    std::array<char, 65536> chunk{};
    const auto complete = [&reply] {
        const auto line_end = reply.find("\r\n");
        if (line_end == std::string::npos) return false;
        if (reply[0] != '$') return true;
        const long length = std::stol(reply.substr(1, line_end - 1));
        return length < 0 || reply.size() >= line_end + 2 + static_cast<std::size_t>(length) + 2;
    };
    while (!complete()) {
        const auto count = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (count <= 0) break;
        reply.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    const auto line_end = reply.find("\r\n");
    if (reply.starts_with("$-1")) return "(nil)";
    if (reply.starts_with("$")) return reply.substr(line_end + 2, reply.size() - line_end - 4);
    return reply.substr(1, line_end - 1);
}

std::string answer_naming(const std::string& player) {
    return nlohmann::json{{"data", {{"account", {{"id", "0123"}, {"name", player}}}}}}.dump();
}

// Across instances a /64 is one client too. A release that counted an IPv6 client by its whole
// address may still run beside this one: each keeps to the budget the other took from.
TEST(SharedState, ASlash64IsOneClientAcrossInstancesAndReleases) {
    Cluster cluster(2, [](Settings& settings) {
        settings.client_per_minute = 1;
        settings.client_burst = 3;
        settings.trusted_proxies = {"127.0.0.1"};
    });
    const auto from = [&cluster](std::size_t instance, const std::string& address) {
        auto client = cluster[instance].client();
        const auto result = client.Get(stats_path("Corbeau Rouge"), {{"X-Forwarded-For", address}});
        return result ? result->status : 0;
    };
    std::vector<int> statuses;
    for (std::size_t i = 0; i < 6; ++i) {
        statuses.push_back(from(i % 2, "2001:db8:c:1::" + std::to_string(i + 1)));
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429, 429}));

    // An earlier release emptied this address's own bucket: this one refuses it too, and what
    // this one takes shows in the address's own bucket, where an earlier one looks.
    const auto port = cluster.redis.port();
    const std::string emptied = "2001:db8:d:1::1";
    redis_command(port, {"HSET", shared_keys::client_bucket(emptied), "tokens", "0", "at",
                         std::to_string(wall_ms())});
    EXPECT_EQ(from(0, emptied), 429);
    const std::string other = "2001:db8:d:1::2";
    EXPECT_EQ(from(1, other), 200);
    EXPECT_NEAR(
        std::stod(redis_command(port, {"HGET", shared_keys::client_bucket(other), "tokens"})), 2.0,
        0.01);
}

// Requests that reach Redis together are decided one after the other: a client sending many
// at once, to several instances, gets its burst and no more.
TEST(SharedState, ConcurrentRequestsOfOneClientGetItsBurstExactly) {
    Cluster cluster(2, [](Settings& settings) {
        settings.client_per_minute = 1;
        settings.client_burst = 5;
        settings.trusted_proxies = {"127.0.0.1"};
    });
    ASSERT_EQ(cluster[0].get(stats_path("Corbeau Rouge"))->status, 200);
    std::vector<std::future<int>> answers;
    for (std::size_t i = 0; i < 24; ++i) {
        answers.push_back(std::async(std::launch::async, [&cluster, i] {
            auto client = cluster[i % 2].client();
            const auto result =
                client.Get(stats_path("Corbeau Rouge"), {{"X-Forwarded-For", "198.51.100.20"}});
            return result ? result->status : 0;
        }));
    }
    std::vector<int> statuses;
    for (auto& answer : answers) statuses.push_back(answer.get());
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 5);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 19);
}

TEST(SharedState, UnusableSharedAnswersAreMissesAndDeleted) {
    Cluster cluster(1, [](Settings& settings) { settings.redis_timeout = 200ms; });
    const auto now_ms = wall_ms();
    struct Case {
        std::string name;
        std::vector<std::string> write;  // after the command name and the key
    };
    const auto set = [](std::string record) { return std::vector<std::string>{"SET", record}; };
    const std::vector<Case> cases = {
        {"Geant", set(encode_answer(200, now_ms, "{" + std::string(40u << 20, ' ') + "}"))},
        {"Eternel", set("200\n9223372036854775807\n" + answer_naming("Eternel"))},
        {"Passe", set("200\n-9223372036854775807\n" + answer_naming("Passe"))},
        {"Demain", set(encode_answer(200, now_ms + 3'600'000, answer_naming("Demain")))},
        {"Casse", set(encode_answer(200, now_ms, "<html>maintenance</html>"))},
        {"Hachis", {"HSET", "field", "value"}},
        // As a release that folded İ onto ı stored it.
        {"ıpek", set(encode_answer(200, now_ms, answer_naming("İpek")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = shared_keys::answer(fold_case(c.name));
        std::vector<std::string> command{c.write[0], key};
        command.insert(command.end(), c.write.begin() + 1, c.write.end());
        redis_command(cluster.redis.port(), command);
        const auto calls = cluster.fake.calls("stats");
        const auto result = cluster[0].get(stats_path(c.name));
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200);
        EXPECT_EQ(nlohmann::json::parse(result->body)["data"]["account"]["name"], c.name);
        EXPECT_EQ(cluster.fake.calls("stats"), calls + 1);
        // What Redis holds now is the provider's answer.
        const auto stored = decode_answer(redis_command(cluster.redis.port(), {"GET", key}),
                                          Clock::now(), wall_ms());
        ASSERT_TRUE(stored);
        EXPECT_TRUE(answer_fits_key(*stored, fold_case(c.name)));
        EXPECT_EQ(readiness(cluster[0]), "ready");
    }
    EXPECT_EQ(sample(cluster[0].metrics(), "velkor_redis_errors_total"), 0);
    EXPECT_GE(sample(cluster[0].metrics(), R"(velkor_redis_discarded_total{reason="time"})"), 3);
}

TEST(SharedState, WithoutRedisEachInstanceKeepsToItsShareOfTheRate) {
    Settings chosen;
    Cluster cluster(1, [&chosen](Settings& settings) {
        settings.instances = 4;  // 4/s over 4: one call a second
        chosen = settings;
    });
    cluster.redis.stop();
    EXPECT_EQ(cluster[0].get(stats_path("Seul"))->status, 429);
    std::this_thread::sleep_for(alone_after(chosen) + 100ms);
    // The provider holds each call long enough for all ten requests to be in line before the
    // first call ends: one has the turn, two wait for it, the rest are refused. A request let
    // into a line that had already moved would make a fourth call, in its own slot.
    cluster.fake.delay = 500ms;
    const auto statuses = request_all(
        cluster, 10, [](std::size_t i) { return stats_path("Retard seul " + std::to_string(i)); });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 500), 0);
    // One call now and one every 1.1 s after it, for those that waited for their turn.
    EXPECT_GE(cluster.fake.calls("stats"), 1);
    EXPECT_LE(cluster.fake.calls("stats"), 3);
    EXPECT_LE(busiest_window(cluster.fake.arrivals()), 1);
    EXPECT_GT(sample(cluster[0].metrics(), R"(velkor_redis_fallbacks_total{operation="pace"})"), 0);
}

TEST(SharedState, ProviderRateHoldsAcrossARedisRestart) {
    Settings chosen;
    Cluster cluster(3, [&chosen](Settings& settings) {
        settings.instances = 3;
        settings.max_provider_wait = 1s;
        settings.redis_timeout = 200ms;
        chosen = settings;
    });
    cluster.fake.delay = 0ms;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < 6; ++c) {
        clients.emplace_back([&, c] {
            for (int n = 0; !done; ++n) {
                const auto name = "Joueur " + std::to_string(c) + " " + std::to_string(n);
                const auto result = cluster[c % 3].get(stats_path(name));
                if (!result || (result->status != 200 && result->status != 429)) ++failures;
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    std::this_thread::sleep_for(1500ms);
    cluster.redis.stop();
    const auto stopped = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(alone_after(chosen) + 1500ms);
    cluster.redis.start();
    const auto restarted = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(floor_after_restart(chosen) + 1500ms);
    done = true;
    for (auto& client : clients) client.join();

    EXPECT_EQ(failures, 0);
    const auto arrivals = cluster.fake.arrivals();
    const auto between = [&](auto from, auto to) {
        return std::count_if(arrivals.begin(), arrivals.end(),
                             [&](auto at) { return at >= from && at < to; });
    };
    // Calls went through the shared pace, then each instance's own, then the shared one again.
    EXPECT_GE(between(stopped - 1500ms, stopped), 3);
    EXPECT_GE(between(stopped, restarted), 2);
    EXPECT_GE(between(restarted, std::chrono::steady_clock::now()), 3);
    EXPECT_LE(busiest_window(arrivals), 4);
}

std::string key_file() {
    const auto path = directory() / "fortnite-api.key";
    test::write_file(path, "fa-key\n");
    ::chmod(path.c_str(), 0600);
    return path.string();
}

TEST(SharedState, DeadLockHolderReleasesByExpiry) {
    Cluster cluster(1);
    cluster.fake.delay = 5s;
    ChildProcess doomed(VELKOR_BACKEND_BINARY, {},
                        {{"VELKOR_BACKEND_LISTEN", "127.0.0.1:0"},
                         {"VELKOR_BACKEND_FORTNITE_API_KEY_FILE", key_file()},
                         {"VELKOR_BACKEND_TEST_FORTNITE_API_URL", cluster.fake.base_url()},
                         {"VELKOR_BACKEND_TEST_CA_FILE", certificates().ca().string()},
                         {"VELKOR_BACKEND_PROVIDER_TIMEOUT_MS", "1000"},
                         {"VELKOR_REDIS_URL", cluster.redis.url()},
                         {"XDG_CONFIG_HOME", (directory() / "no-config").string()}});
    const auto line = doomed.wait_line("\"listening\"", 10s);
    ASSERT_TRUE(line) << doomed.errors();
    const int port = nlohmann::json::parse(*line)["port"].get<int>();
    auto held = std::async(std::launch::async, [port] {
        httplib::Client client("127.0.0.1", port);
        return client.Get("/v1/stats/Retard%20Verrou");
    });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (cluster.fake.calls("stats") == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(cluster.fake.calls("stats"), 1);
    doomed.signal(SIGKILL);
    (void)doomed.wait_exit(5s);
    (void)held.get();
    cluster.fake.delay = 0ms;

    const auto started = std::chrono::steady_clock::now();
    const auto result = cluster[0].get(stats_path("Retard Verrou"));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_LT(waited, 15s);  // the request deadline
    EXPECT_GT(waited, 1s);   // it did wait for the dead holder's lock to expire
    EXPECT_EQ(cluster.fake.calls("stats"), 2);
}

TEST(SharedState, RedisByHostName) {
    Cluster cluster(1, [](Settings& settings) { settings.redis->host = "localhost"; });
    wait_ready(cluster);
    EXPECT_EQ(readiness(cluster[0]), "ready");
    ASSERT_EQ(cluster[0].get(stats_path("Corbeau Rouge"))->status, 200);
    EXPECT_EQ(sample(cluster[0].metrics(), R"(velkor_redis_fallbacks_total{operation="cache"})"),
              0);
}

TEST(SharedState, HealthAndMetricsOnlyOnTheAdminAddress) {
    Cluster cluster(1);
    httplib::Client admin("127.0.0.1", cluster[0].admin_port());
    const auto health = admin.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    ASSERT_EQ(cluster[0].get(stats_path("Corbeau Rouge"))->status, 200);
    ASSERT_EQ(cluster[0].get(stats_path("Corbeau Rouge"))->status, 200);
    const auto metrics = admin.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4");
    EXPECT_EQ(sample(metrics->body, R"(velkor_cache_total{outcome="hit"})"), 1);
    EXPECT_EQ(sample(metrics->body, R"(velkor_cache_total{outcome="miss"})"), 1);
    EXPECT_EQ(
        sample(metrics->body, R"(velkor_requests_total{route="/v1/stats/{name}",status="200"})"),
        2);
    EXPECT_EQ(sample(metrics->body, "velkor_request_duration_seconds_count"), 3);
    EXPECT_EQ(sample(metrics->body, "velkor_redis_up"), 1);
    for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
        EXPECT_EQ(cluster[0].get(path)->status, 404) << path;
    }
}

struct UrlCase {
    std::string url;
    bool valid;
    std::string host;
    unsigned short port;
    unsigned database;
};

TEST(SharedRecords, RedisUrls) {
    const std::vector<UrlCase> cases = {
        {"redis://127.0.0.1:6380/2", true, "127.0.0.1", 6380, 2},
        {"redis://cache.internal", true, "cache.internal", 6379, 0},
        {"redis://[::1]:7000", true, "::1", 7000, 0},
        {"redis://:secret@127.0.0.1:6379", false, {}, 0, 0},
        {"http://127.0.0.1:6379", false, {}, 0, 0},
        {"redis://127.0.0.1:0", false, {}, 0, 0},
        {"redis://127.0.0.1:6379/16", false, {}, 0, 0},
        {"redis://127.0.0.1:", false, {}, 0, 0},
        {"redis:///0", false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_redis_url(c.url);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!parsed) continue;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->database, c.database);
    }
}

TEST(SharedRecords, AnswersKeepTheirAgeAcrossClocks) {
    const auto now = Clock::now();
    const auto record = encode_answer(200, 1'000'000, "{\"a\":1}\n");
    const auto decoded = decode_answer(record, now, 1'030'000);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->status, 200);
    EXPECT_EQ(decoded->body, "{\"a\":1}\n");
    EXPECT_EQ(now - decoded->stored_at, 30s);
    // A writer whose clock runs ahead does not make a record from the future.
    EXPECT_EQ(decode_answer(record, now, 999'000)->stored_at, now);
    for (const std::string bad : {"", "200", "200\n", "500\n1\n{}", "abc\n1\n{}", "200\nx\n{}"}) {
        EXPECT_FALSE(decode_answer(bad, now, 0)) << bad;
    }
    const ProviderResult limited{
        .status = ProviderStatus::rate_limited, .body = {}, .retry_after = 7s};
    const auto shared = decode_result(encode_result(limited, 42));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->result.status, ProviderStatus::rate_limited);
    EXPECT_EQ(shared->result.retry_after, 7s);
    EXPECT_EQ(shared->stored_wall_ms, 42);
    EXPECT_FALSE(decode_result("99\n0\n1\n"));

    const std::int64_t wall = 1'800'000'000'000;
    struct Fault {
        std::string record;
        RecordFault fault;
    };
    const std::vector<Fault> faults = {
        {encode_answer(200, wall, "{" + std::string(most_shared_record_bytes, ' ') + "}"),
         RecordFault::size},
        {encode_answer(302, wall, "{}"), RecordFault::format},
        {"200\n99999999999999999999\n{}", RecordFault::format},
        {encode_answer(200, INT64_MAX, "{}"), RecordFault::time},
        {encode_answer(200, INT64_MIN, "{}"), RecordFault::time},
        {encode_answer(200, wall + 61'000, "{}"), RecordFault::time},
        {encode_answer(200, wall - 8 * 86'400'000LL, "{}"), RecordFault::time},
        {encode_answer(200, wall, "{\"a\":"), RecordFault::body},
        {encode_answer(404, wall, "\"text\""), RecordFault::body},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.record.substr(0, 40));
        const auto read = read_answer(f.record, now, wall);
        ASSERT_TRUE(std::holds_alternative<RecordFault>(read));
        EXPECT_EQ(std::get<RecordFault>(read), f.fault);
    }
    EXPECT_NE(shared_keys::answer("ninja"), shared_keys::answer("ninja "));
    EXPECT_TRUE(shared_keys::answer("ninja").starts_with("velkor:v1:answer:"));
    EXPECT_EQ(shared_keys::answer("ninja").find("ninja"), std::string::npos);
}

}  // namespace
}  // namespace velkor::backend
