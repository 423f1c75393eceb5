// Connections the service holds open: its caps in all and per address, and idle connections
// closed sooner when it nears its cap. Raw sockets on loopback, from 127.0.0.x as distinct
// client addresses.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend/provider_terms.h"
#include "support/backend_harness.h"

namespace velkor::backend {
namespace {

using namespace std::chrono_literals;

const test::TestCertificates& certificates() {
    return test::program_certificates("backend-connections");
}

// A connection from 127.0.0.`host` to the service, closed with the object.
class Socket {
  public:
    Socket(int port, int host) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<std::uint32_t>(host));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // This records only whether the TCP connection was made. A connection the service refuses
        // for its caps still connects, and the refusal arrives as an HTTP answer, so the tests
        // read it with until_closed.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    // Destroying a Socket is how a test frees one of the service's connection slots, as
    // `held.pop_back()` does below.
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }

    // MSG_NOSIGNAL makes a send on a connection the service already closed fail quietly instead of
    // raising SIGPIPE in the test process. The result is dropped because the tests judge only what
    // comes back.
    void send(const std::string& bytes) const {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // What arrives until the service closes, or until `limit` passes.
    [[nodiscard]] std::string until_closed(std::chrono::milliseconds limit) const {
        std::string answer;
        const auto until = std::chrono::steady_clock::now() + limit;
        std::array<char, 4096> chunk{};
        for (;;) {
            // The time left is worked out again on each pass, so the whole read never runs past
            // `limit`, however many chunks arrive.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            // The "(open)" suffix marks a connection the service had not closed within the limit.
            // A test expecting "" therefore fails both when bytes arrive and when the service
            // keeps the connection open.
            if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return answer + "(open)";
            }
            const auto count = ::recv(fd_, chunk.data(), chunk.size(), 0);
            // recv gives 0 when the service closes in order and a negative count on an error such
            // as a reset. Both end the read with what arrived so far.
            if (count <= 0) return answer;
            answer.append(chunk.data(), static_cast<std::size_t>(count));
        }
    }

  private:
    int fd_;
    bool connected_ = false;
};

// "Connection: close" lets until_closed return as soon as the answer ends instead of waiting out
// its limit. "/" is not the stats route, so a served request gets 404, and the tests take 404 to
// mean served.
const std::string plain_request = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

Settings capped(std::size_t total, std::size_t per_address) {
    auto settings = test::test_settings(certificates());
    settings.max_connections = total;
    settings.max_connections_per_address = per_address;
    return settings;
}

TEST(Connections, OneAddressMayHoldOnlyItsShare) {
    const test::InProcessBackend backend(capped(100, 3), Credentials{});
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Socket>(backend.port(), 1));
        ASSERT_TRUE(held.back()->connected());
    }
    const Socket fourth(backend.port(), 1);
    fourth.send(plain_request);
    const auto refused = fourth.until_closed(3s);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 429")) << refused.substr(0, 80);
    EXPECT_NE(refused.find("Retry-After: 1"), std::string::npos);
    EXPECT_NE(refused.find(std::string(texts::too_many_connections_from_address)),
              std::string::npos);
    // Another address is served, and so is the first once one of its connections closes.
    const Socket other(backend.port(), 2);
    other.send(plain_request);
    EXPECT_TRUE(other.until_closed(3s).starts_with("HTTP/1.1 404"));
    // Popping closes one of the three connections from 127.0.0.1. The 100 ms sleep gives the
    // service time to see the close and free that address's slot before the next connect.
    held.pop_back();
    std::this_thread::sleep_for(100ms);
    const Socket again(backend.port(), 1);
    again.send(plain_request);
    EXPECT_TRUE(again.until_closed(3s).starts_with("HTTP/1.1 404"));
}

TEST(Connections, BeyondTheTotalCapTheRefusalIsClear) {
    // The per-address cap of 100 never binds here, and the three sockets come from three
    // addresses, so only the total cap of 2 can refuse the third.
    const test::InProcessBackend backend(capped(2, 100), Credentials{});
    const Socket first(backend.port(), 1);
    const Socket second(backend.port(), 2);
    ASSERT_TRUE(first.connected() && second.connected());
    const Socket third(backend.port(), 3);
    third.send(plain_request);
    const auto refused = third.until_closed(3s);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused.substr(0, 80);
    EXPECT_NE(refused.find(std::string(texts::too_many_connections)), std::string::npos);
    // The body starts after the blank line that ends the headers (+4 skips "\r\n\r\n"), and it
    // must be valid JSON even on a refusal.
    EXPECT_TRUE(nlohmann::json::accept(refused.substr(refused.find("\r\n\r\n") + 4)));
}

TEST(Connections, NearTheCapIdleConnectionsCloseSooner) {
    auto settings = capped(8, 100);
    // The idle timeout of 60 s is far longer than the test, so any idle connection closed within
    // it was closed because the service neared its cap.
    settings.idle_timeout = 60s;
    const test::InProcessBackend backend(settings, Credentials{});
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<Socket>(backend.port(), 1 + i));
    std::this_thread::sleep_for(2500ms);
    // The seventh is past three quarters of the cap: it is served, the idle ones make room.
    const Socket busy(backend.port(), 10);
    busy.send(plain_request);
    EXPECT_TRUE(busy.until_closed(3s).starts_with("HTTP/1.1 404"));
    // "" means each idle connection was closed with no byte sent. One still open after 3 s would
    // read "(open)".
    for (const auto& socket : idle) EXPECT_EQ(socket->until_closed(3s), "");
}

}  // namespace
}  // namespace velkor::backend
