// Load for velkor-backend's benchmarks (see run.sh).
//
//   burst  --port P --path /v1/stats/X --count 1000   N connections at once, one request each
//   misses --port P --count N --provider URL --ca FILE  N uncached names one after the other,
//                                                       and the same provider call made directly
//   fill   --port P --count N --concurrency C           N distinct names, C clients at a time

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional milliseconds, the unit every JSON field here
// reports.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the values by copy so sorting leaves the caller's vector alone, then truncates p times
// (size minus one) to an index. With 1000 values, p=0.5 picks index 499 and p=1.0 the largest. An
// empty set reports 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// Holds the flag-to-value pairs gathered by main; get returns the fallback when a flag was not
// given.
struct Options {
    std::map<std::string, std::string> values;
    std::string get(const std::string& key, const std::string& fallback = "") const {
        const auto found = values.find(key);
        return found == values.end() ? fallback : found->second;
    }
};

// Per-connection state for burst, kept at the same index that is stored in its epoll event, so
// each event leads straight back to its entry.
struct Connection {
    int fd = -1;
    // Set once the request is written, so a later EPOLLOUT never sends it a second time.
    bool sent = false;
    std::string answer;
    // Stays at the zero time point until the connection ends; the report counts latency only for
    // entries where it was set.
    Clock::time_point done{};
};

// Opens all connections before sending anything, then drives them from one epoll loop. Each socket
// writes its request when it first becomes writable and is read until the server closes it.
// Latency runs from the common start, so it includes time spent queued behind the other
// connections.
int burst(const Options& options) {
    const int port = std::stoi(options.get("--port"));
    const auto count = static_cast<std::size_t>(std::stoi(options.get("--count", "1000")));
    // Connection: close makes the server end the connection after its answer, and that close is
    // how the read loop knows the response is complete.
    const std::string request = "GET " + options.get("--path") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int epoll = ::epoll_create1(0);
    std::vector<Connection> connections(count);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        auto& c = connections[i];
        // Non-blocking, so connect returns while still in progress and all sockets can be opened
        // without waiting; the outcome arrives later as EPOLLOUT or EPOLLERR.
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    }
    std::size_t finished = 0;
    std::vector<epoll_event> events(256);
    std::array<char, 8192> chunk{};
    // Stops when every connection has finished or after 30 seconds; connections still open then
    // keep a zero done time and count as unanswered.
    while (finished < count && Clock::now() - start < std::chrono::seconds(30)) {
        // The 100 ms timeout makes the loop recheck the 30-second limit even when no event
        // arrives.
        const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
        for (int k = 0; k < ready; ++k) {
            auto& c = connections[events[static_cast<std::size_t>(k)].data.u64];
            if (!c.sent && (events[static_cast<std::size_t>(k)].events & EPOLLOUT) != 0) {
                (void)::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
                c.sent = true;
                epoll_event event{};
                // Drops EPOLLOUT after sending, otherwise the still-writable socket would keep
                // waking the loop.
                event.events = EPOLLIN;
                event.data.u64 = events[static_cast<std::size_t>(k)].data.u64;
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
            }
            // Hang-up and error are read the same way as data, so refused or reset connections are
            // still closed and counted.
            if ((events[static_cast<std::size_t>(k)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) !=
                0) {
                for (;;) {
                    const auto n = ::recv(c.fd, chunk.data(), chunk.size(), 0);
                    if (n > 0) {
                        c.answer.append(chunk.data(), static_cast<std::size_t>(n));
                        continue;
                    }
                    // End of stream or a real error finishes the connection. EAGAIN only means the
                    // rest has not arrived yet, so the socket stays registered for the next wait.
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                        c.done = Clock::now();
                        ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                        ::close(c.fd);
                        ++finished;
                    }
                    break;
                }
            }
        }
    }
    std::vector<double> latencies;
    std::size_t ok = 0;
    for (const auto& c : connections) {
        // Only a 200 status line counts as ok; an empty answer or any other status does not.
        if (c.answer.starts_with("HTTP/1.1 200")) ++ok;
        if (c.done != Clock::time_point{}) latencies.push_back(ms(c.done - start));
    }
    std::cout << nlohmann::json{{"count", count},
                                {"ok", ok},
                                {"answered", latencies.size()},
                                {"p50Ms", percentile(latencies, 0.5)},
                                {"maxMs", percentile(latencies, 1.0)}}
                     .dump()
              << std::endl;
    ::close(epoll);
    // Exits with 1 unless every one of the count connections got a 200.
    return ok == count ? 0 : 1;
}

// Makes count calls for distinct names through one keep-alive connection to the backend, then the
// same number of calls straight to the provider. Reports the difference of the medians as
// overhead, and stops with status 1 at the first failed call.
int misses(const Options& options) {
    const int port = std::stoi(options.get("--port"));
    const int count = std::stoi(options.get("--count", "200"));
    const std::string prefix = options.get("--prefix", "Miss");
    httplib::Client backend("127.0.0.1", port);
    backend.set_keep_alive(true);
    std::vector<double> through_backend;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const auto result = backend.Get("/v1/stats/" + prefix + std::to_string(i));
        if (!result || result->status != 200) {
            std::cerr << "miss " << i << " failed\n";
            return 1;
        }
        through_backend.push_back(ms(Clock::now() - start));
    }
    // The same provider call as the service makes it: a fresh verified TLS connection each time.
    const std::string provider = options.get("--provider");
    const auto host_port = provider.substr(std::string("https://").size());
    const auto colon = host_port.rfind(':');
    std::vector<double> direct;
    for (int i = 0; i < count; ++i) {
        // Built inside the loop, so every direct call pays for a new connection and TLS handshake.
        httplib::SSLClient client(host_port.substr(0, colon),
                                  std::stoi(host_port.substr(colon + 1)));
        client.set_ca_cert_path(options.get("--ca").c_str());
        client.enable_server_certificate_verification(true);
        const auto start = Clock::now();
        const auto result = client.Get("/v2/stats/br/v2?name=Direct" + std::to_string(i) +
                                           "&accountType=epic&timeWindow=lifetime&image=none",
                                       {{"Authorization", "bench-key"}});
        if (!result || result->status != 200) {
            std::cerr << "direct " << i << " failed\n";
            return 1;
        }
        direct.push_back(ms(Clock::now() - start));
    }
    const double backend_median = percentile(through_backend, 0.5);
    const double direct_median = percentile(direct, 0.5);
    // With the default 200 samples, the p99 index is 0.99 times 199, truncated to 197.
    std::cout << nlohmann::json{{"count", count},
                                {"backendMedianMs", backend_median},
                                {"providerMedianMs", direct_median},
                                {"overheadMedianMs", backend_median - direct_median},
                                {"backendP99Ms", percentile(through_backend, 0.99)}}
                     .dump()
              << std::endl;
    return 0;
}

// Shares count distinct names among concurrency threads, each with its own keep-alive client. The
// atomic next hands out indices, so each name is requested once. Failures are counted rather than
// ending the run.
int fill(const Options& options) {
    const int port = std::stoi(options.get("--port"));
    const int count = std::stoi(options.get("--count", "20000"));
    const int concurrency = std::stoi(options.get("--concurrency", "16"));
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < concurrency; ++w) {
        workers.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // next++ is an atomic fetch-and-add, so no two workers get the same index; a worker
            // stops at its first index at or past count.
            for (int i = next++; i < count; i = next++) {
                const auto result = client.Get("/v1/stats/Fill" + std::to_string(i));
                if (!result || result->status != 200) ++failed;
            }
        });
    }
    // The reported seconds run from before the first thread starts until the last one joins.
    for (auto& worker : workers) worker.join();
    std::cout << nlohmann::json{{"count", count},
                                {"failed", failed.load()},
                                {"seconds", ms(Clock::now() - start) / 1000.0}}
                     .dump()
              << std::endl;
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_backend_load burst|misses|fill --port P ...\n";
        return 2;
    }
    Options options;
    // Reads the words after the mode as flag-value pairs: a trailing flag with no value is
    // ignored, and a repeated flag keeps its last value.
    for (int i = 2; i + 1 < argc; i += 2) options.values[argv[i]] = argv[i + 1];
    const std::string mode = argv[1];
    if (mode == "burst") return burst(options);
    if (mode == "misses") return misses(options);
    if (mode == "fill") return fill(options);
    // An unknown mode exits with 2, like a missing one, which keeps it apart from a benchmark
    // failure's 1.
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
}
