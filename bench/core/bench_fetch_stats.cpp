// Cost of fetch_stats against a cpp-httplib backend on loopback.
//
//   cmake --build build --target bench_fetch_stats && build/bench/core/bench_fetch_stats
//
// 1. Sequential calls: median time of one fetch_stats call against a plain libcurl GET with a
//    fresh handle plus nlohmann::json::parse of the same URL. Target: at most 1.15 times.
// 2. 64 calls at once, each on its own thread, against a backend that answers after 200 ms:
//    time until the last one has finished. Target: at most 300 ms.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/stats_command.h"
#include "support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velkor::test::LoopbackHttpServer;

constexpr int sequential_calls = 1'000;
constexpr int rounds = 10;  // the two kinds of call alternate in rounds, so drift hits both
constexpr std::size_t concurrent_calls = 64;
constexpr int concurrent_repeats = 5;

// A body shaped like the backend's answers: nested per-mode figures, a few kilobytes.
std::string sample_answer() {
    nlohmann::json stats = nlohmann::json::object();
    for (const char* mode : {"solo", "duo", "trio", "squad", "zeroBuildSolo", "zeroBuildDuo",
                             "reloadSquad", "fortniteOgSolo"}) {
        stats[mode] = {{"kills", 1234},        {"wins", 56},          {"matches", 789},
                       {"kd", 1.63},           {"winRate", 7.1},      {"minutesPlayed", 45678},
                       {"avgPlacement", 23.4}, {"avgDamage", 512.25}, {"rank", "Diamant II"}};
    }
    return nlohmann::json{{"data", {{"account", {{"name", "bench"}}}, {"stats", stats}}}}.dump();
}

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

template <typename Call>
double time_microseconds(Call&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The reference: what any program would do to GET and parse one URL with libcurl.
nlohmann::json plain_get_and_parse(const std::string& url) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     &curl_easy_cleanup);
    std::string body;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(handle.get()) != CURLE_OK) {
        std::fprintf(stderr, "plain GET failed\n");
        std::exit(1);
    }
    return nlohmann::json::parse(body);
}

void bench_sequential() {
    const std::string answer = sample_answer();
    const LoopbackHttpServer backend([&answer](httplib::Server& server) {
        server.Get("/v1/stats/(.*)", [&answer](const httplib::Request&, httplib::Response& r) {
            r.set_content(answer, "application/json");
        });
    });
    setenv("VELKOR_BACKEND_URL", backend.url().c_str(), 1);
    const std::string url = velkor::stats::stats_request_url(backend.url(), "bench");

    // Warm both paths up: libcurl's global state, the server's threads, the allocator.
    for (int i = 0; i < 50; ++i) {
        velkor::stats::fetch_stats("bench");
        plain_get_and_parse(url);
    }
    std::vector<double> command_samples;
    std::vector<double> plain_samples;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < sequential_calls / rounds; ++i) {
            command_samples.push_back(time_microseconds([] {
                if (!velkor::stats::fetch_stats("bench").ok()) {
                    std::fprintf(stderr, "fetch_stats failed\n");
                    std::exit(1);
                }
            }));
        }
        for (int i = 0; i < sequential_calls / rounds; ++i) {
            plain_samples.push_back(time_microseconds([&url] { plain_get_and_parse(url); }));
        }
    }
    const double command = median(command_samples);
    const double plain = median(plain_samples);
    std::printf("sequential: %d calls each, body %zu bytes\n", sequential_calls, answer.size());
    std::printf("  fetch_stats median          %8.1f us\n", command);
    std::printf("  libcurl GET + parse median  %8.1f us\n", plain);
    std::printf("  ratio                       %8.3f (target <= 1.15)\n", command / plain);
}

struct ConcurrentRun {
    double total_ms;
    std::size_t answered;
};

// Starts concurrent_calls calls together, each on a thread of its own, and waits for all.
ConcurrentRun run_concurrent_calls() {
    std::vector<char> succeeded(concurrent_calls, 0);
    const double total = time_microseconds([&succeeded] {
        std::vector<std::thread> threads;
        threads.reserve(concurrent_calls);
        for (std::size_t i = 0; i < concurrent_calls; ++i) {
            threads.emplace_back([&succeeded, i] {
                succeeded[i] = velkor::stats::fetch_stats("p" + std::to_string(i)).ok() ? 1 : 0;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    const auto answered =
        static_cast<std::size_t>(std::count(succeeded.begin(), succeeded.end(), 1));
    return {total / 1000.0, answered};
}

void bench_concurrent() {
    const LoopbackHttpServer backend(
        [](httplib::Server& server) {
            server.Get("/v1/stats/(.*)", [](const httplib::Request&, httplib::Response& r) {
                std::this_thread::sleep_for(200ms);
                r.set_content(R"({"ok":true})", "application/json");
            });
        },
        concurrent_calls + 8);
    setenv("VELKOR_BACKEND_URL", backend.url().c_str(), 1);

    std::printf("concurrent: %zu calls at once, backend answers after 200 ms\n", concurrent_calls);
    std::vector<double> totals;
    // Run 0 is the warm-up: it also pays for the first 64 thread stacks of the process and of
    // the backend's pool, and is left out of the median.
    for (int repeat = 0; repeat <= concurrent_repeats; ++repeat) {
        const auto [total_ms, answered] = run_concurrent_calls();
        std::printf("  run %d%s: all finished after %6.1f ms (%zu/%zu answered)\n", repeat,
                    repeat == 0 ? " (warm-up)" : "", total_ms, answered, concurrent_calls);
        if (repeat > 0) {
            totals.push_back(total_ms);
        }
    }
    std::printf("  median %6.1f ms, worst %6.1f ms (target <= 300)\n", median(totals),
                *std::max_element(totals.begin(), totals.end()));
}

}  // namespace

int main() {
    bench_sequential();
    bench_concurrent();
    return 0;
}
