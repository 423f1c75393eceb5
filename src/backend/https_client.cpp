/*
 * Makes one HTTPS request per call over a new TLS connection and reduces every way it can fail to
 * a few kinds; gated_call puts that request behind a provider's outbound gate. HttpsClient::call
 * parses the URL, resolves the host and connects within the connect time-out. It then sets host
 * verification and SNI, shakes hands, writes the request and reads the reply, all by one deadline:
 * the earlier of the caller's deadline and the call time-out. The TLS context in Impl is set up
 * once in the constructor and used by every call. gated_call waits for a slot from the gate, makes
 * the call and turns transport failures into provider statuses.
 */
#include "backend/https_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <charconv>
#include <optional>

#include "backend/provider.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// host and port are what gets resolved and verified; host_header keeps the authority as written,
// brackets and port included, for the Host header.
struct Url {
    std::string host;  // without brackets
    std::string port;
    std::string host_header;
    std::string target;
};

std::optional<Url> parse_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) {
        return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    const auto slash = url.find('/');
    const auto authority = url.substr(0, slash);
    Url parsed;
    parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    parsed.host_header = std::string(authority);
    std::string_view host = authority;
    std::string_view port = "443";
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return std::nullopt;
            }
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.empty()) {
        return std::nullopt;
    }
    parsed.host = std::string(host);
    parsed.port = std::string(port);
    return parsed;
}

// True when Asio parses the text as an IPv4 or IPv6 address.
bool is_ip_address(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Host name (or IP address) verification and SNI, set on the connection before the handshake.
bool expect_peer(SSL* connection, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(connection);
    // Wildcards count only as a whole leftmost label, so a name such as "a*.example.org" in a
    // certificate matches nothing.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // No SNI is sent for an IP literal, since SNI carries only host names; the certificate's IP
    // address entries are checked instead.
    if (is_ip_address(host)) {
        return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    }
    return SSL_set_tlsext_host_name(connection, host.c_str()) == 1 &&
           X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

HttpResponse failed(HttpResponse::Failure failure) {
    HttpResponse response;
    response.failure = failure;
    return response;
}

// Beast reports timeout when the tcp_stream expiry passes and body_limit when the parser's body
// limit is exceeded; every other error counts as unreachable.
HttpResponse::Failure failure_of(const beast::error_code& ec) {
    if (ec == beast::error::timeout) {
        return HttpResponse::Failure::timeout;
    }
    if (ec == http::error::body_limit) {
        return HttpResponse::Failure::too_large;
    }
    return HttpResponse::Failure::unreachable;
}

// Each byte goes through unsigned char, so bytes above 127 never reach std::tolower as negative
// values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

struct HttpsClient::Impl {
    asio::any_io_executor executor;
    ssl::context tls{ssl::context::tls_client};
    HttpsClientOptions options;
};

// Disabling SSLv2, SSLv3, TLS 1.0 and 1.1 leaves TLS 1.2 or later. With verify_peer the handshake
// fails on any chain that neither the system store nor the extra CA file vouches for.
// load_verify_file throws when the file cannot be loaded.
HttpsClient::HttpsClient(asio::any_io_executor executor, const HttpsClientOptions& options)
    : impl_(std::make_unique<Impl>()) {
    impl_->executor = std::move(executor);
    impl_->options = options;
    impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1);
    impl_->tls.set_default_verify_paths();
    if (!options.extra_ca_file.empty()) {
        impl_->tls.load_verify_file(options.extra_ca_file);
    }
    impl_->tls.set_verify_mode(ssl::verify_peer);
}

HttpsClient::~HttpsClient() = default;

asio::awaitable<HttpResponse> HttpsClient::call(HttpCall call, TimePoint deadline) {
    const auto url = parse_url(call.url);
    if (!url) {
        co_return failed(HttpResponse::Failure::unreachable);
    }
    const auto start = Clock::now();
    // Example: a deadline 3 s away with the default 10 s call time-out gives a call deadline 3 s
    // away. A deadline already past ends the call as a timeout before any network work.
    const auto call_deadline = std::min(deadline, start + impl_->options.call_timeout);
    if (call_deadline <= start) {
        co_return failed(HttpResponse::Failure::timeout);
    }

    beast::error_code ec;
    // Errors land in ec instead of throwing, so each step checks ec itself.
    auto awaitable = asio::redirect_error(asio::use_awaitable, ec);
    tcp::resolver resolver(impl_->executor);
    const auto endpoints = co_await resolver.async_resolve(url->host, url->port, awaitable);
    if (ec) {
        co_return failed(HttpResponse::Failure::unreachable);
    }

    beast::ssl_stream<beast::tcp_stream> stream(impl_->executor, impl_->tls);
    auto& socket = beast::get_lowest_layer(stream);
    // The connect gets the earlier of its own time-out and the call deadline (5 s against 10 s by
    // default).
    socket.expires_at(std::min(call_deadline, start + impl_->options.connect_timeout));
    co_await socket.async_connect(endpoints, awaitable);
    if (ec) {
        co_return failed(failure_of(ec));
    }
    // The handshake's last flight and the request are small writes in a row: without this,
    // Nagle holds the request until the provider's delayed ACK, 40 ms later.
    socket.socket().set_option(tcp::no_delay(true), ec);
    // This must come before the handshake, so that a certificate that does not match the host
    // makes the handshake fail.
    if (!expect_peer(stream.native_handle(), url->host)) {
        co_return failed(HttpResponse::Failure::unreachable);
    }
    // A tcp_stream expiry covers every operation until it is set again, so the handshake, write
    // and read together end by the call deadline.
    socket.expires_at(call_deadline);
    co_await stream.async_handshake(ssl::stream_base::client, awaitable);
    if (ec) {
        co_return failed(failure_of(ec));
    }

    // Version 11 means HTTP/1.1. The caller's headers are set after the defaults, so one with the
    // same name replaces Host, User-Agent or Accept.
    http::request<http::string_body> request{http::string_to_verb(call.method), url->target, 11};
    request.set(http::field::host, url->host_header);
    request.set(http::field::user_agent, "velkor-backend");
    request.set(http::field::accept, "application/json");
    for (const auto& [name, value] : call.headers) {
        request.set(name, value);
    }
    request.body() = std::move(call.body);
    // Sets Content-Length (or chunked encoding) to match the body.
    request.prepare_payload();
    co_await http::async_write(stream, request, awaitable);
    if (ec) {
        co_return failed(failure_of(ec));
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Headers may take 64 KiB and the body options.max_body_bytes (4 MiB by default); a longer
    // body fails as too_large.
    parser.header_limit(64 * 1024);
    parser.body_limit(impl_->options.max_body_bytes);
    co_await http::async_read(stream, buffer, parser, awaitable);
    if (ec) {
        const auto failure = failure_of(ec);
        // An error while reading that is neither a time-out nor a size limit means the reply could
        // not be parsed in full, so it is reported as malformed.
        co_return failed(failure == HttpResponse::Failure::unreachable
                             ? HttpResponse::Failure::malformed
                             : failure);
    }
    HttpResponse response;
    auto message = parser.release();
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) {
        // A header name that appears more than once keeps only its last value.
        response.headers[lower(field.name_string())] = std::string(field.value());
    }
    response.body = std::move(message.body());
    // No TLS close_notify exchange: the connection is dropped, the answer is complete.
    socket.socket().close(ec);
    co_return response;
}

// The gate may make the call wait no longer than the smaller of max_wait and the time left to the
// deadline. A refusal becomes rate_limited, with Retry-After in whole seconds.
asio::awaitable<GatedResponse> gated_call(ProviderContext& context, HttpCall call,
                                          TimePoint deadline) {
    const auto now = Clock::now();
    const auto admission =
        co_await context.gate.admit(now, std::min(context.max_wait, deadline - now));
    if (!admission.admitted) {
        ProviderResult refused{
            .status = ProviderStatus::rate_limited,
            .body = {},
            .retry_after = std::chrono::seconds(retry_after_seconds(admission.retry_after))};
        co_return refused;
    }
    // The gate has already reserved the slot, so this pause only delays the call until that slot.
    if (admission.wait > Duration::zero()) {
        asio::steady_timer pause(co_await asio::this_coro::executor, admission.wait);
        co_await pause.async_wait(asio::use_awaitable);
    }
    auto response = co_await context.http.call(std::move(call), deadline);
    // HTTP error statuses such as 429 or 500 arrive with failure none and are returned as they
    // are; only transport failures map to provider statuses.
    switch (response.failure) {
        case HttpResponse::Failure::none:
            co_return response;
        case HttpResponse::Failure::timeout:
            co_return ProviderResult{
                .status = ProviderStatus::timeout, .body = {}, .retry_after = {}};
        case HttpResponse::Failure::unreachable:
            co_return ProviderResult{
                .status = ProviderStatus::unreachable, .body = {}, .retry_after = {}};
        case HttpResponse::Failure::too_large:
        case HttpResponse::Failure::malformed:
            co_return ProviderResult{
                .status = ProviderStatus::unreadable, .body = {}, .retry_after = {}};
    }
    co_return ProviderResult{};
}

}  // namespace velkor::backend
