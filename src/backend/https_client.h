#pragma once

// The one HTTPS client the providers share. Only this header and provider.h expose Asio, and
// only its awaitable type; Beast stays inside https_client.cpp and server.cpp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/clock.h"

namespace velkor::backend {

struct HttpCall {
    std::string method = "GET";
    std::string url;  // https://host[:port]/path?query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    enum class Failure { none, unreachable, timeout, too_large, malformed };
    Failure failure = Failure::none;
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    [[nodiscard]] std::string header(const std::string& lower_name) const {
        const auto found = headers.find(lower_name);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct HttpsClientOptions {
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds call_timeout{10'000};
    std::size_t max_body_bytes = std::size_t{4} << 20;
    std::string extra_ca_file;  // trusted besides the system store (test builds only)
};

// Every call verifies the certificate chain against the system store and the host name (or
// IP address) of the URL. A call ends by `deadline` or its own time-out, whichever is first.
class HttpsClient {
  public:
    HttpsClient(boost::asio::any_io_executor executor, const HttpsClientOptions& options);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    boost::asio::awaitable<HttpResponse> call(HttpCall call, TimePoint deadline);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::backend
