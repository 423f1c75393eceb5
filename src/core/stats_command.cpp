#include "core/stats_command.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "core/http_loop.h"
#include "core/http_status.h"
#include "core/json_codec.h"
#include "core/net_address.h"
#include "core/system_network.h"
#include "core/utf8.h"
#include "provider/http_text.h"

namespace velkor::stats {
namespace {

using http::curl_ready;
using http::EasyHandle;
using provider::percent_encode;

// The only schemes fetched: libcurl would otherwise also read local files (file:) or talk
// FTP, SMB, ... for a base URL or a Location header. Redirects keep the request's own scheme,
// so an https base is never led down to plain http.
constexpr const char* fetched_protocols = "http,https";

Outcome unreachable() { return Outcome::rejected(std::string(backend_unreachable_message)); }

// The player's text names no address or setting; the error stream says which address failed
// and how it was chosen, for whoever runs the program from a terminal.
void report_unreachable(std::string_view base_url) {
    const bool overridden = backend_url_overridden();
    static_cast<void>(std::fprintf(stderr, "velkor: statistics service %.*s unreachable%s\n",
                                   static_cast<int>(base_url.size()), base_url.data(),
                                   overridden ? " (set by VELKOR_BACKEND_URL)" : ""));
}
Outcome undecodable_body() { return Outcome::rejected(std::string(body_decode_error_message)); }

// The scheme of an absolute http or https URL, or nothing for anything else. libcurl on its
// own would guess "http://" for a relative one (an empty or host-only base URL) and would read
// file: URLs.
std::optional<std::string> fetchable_scheme(const std::string& url) {
    auto scheme = http::url_scheme(url);
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    return scheme;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim_header_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// What has arrived of the responses to one request, as libcurl's callbacks report it. With
// redirects followed there may be several heads; only the last body is kept.
class Exchange {
  public:
    Exchange(std::size_t max_body_bytes,
             std::function<bool(std::string_view address)> is_internal_address)
        : max_body_bytes_(max_body_bytes), is_internal_address_(std::move(is_internal_address)) {
        if (!is_internal_address_) {
            is_internal_address_ = &net::is_internal_address;
        }
    }

    // Whether the head of the response whose body is being read has arrived: not an interim
    // (1xx) head, and not a redirect that libcurl goes on to follow (it follows every 3xx
    // that names a Location).
    [[nodiscard]] bool final_head_arrived() const {
        if (!head_complete_ || status_ < 200) {
            return false;
        }
        return !(status_ >= 300 && status_ <= 399 && head_has_location_);
    }

    [[nodiscard]] const std::string& body() const { return body_; }
    [[nodiscard]] bool body_too_large() const { return body_too_large_; }

    static std::size_t on_header_line(char* data, std::size_t size, std::size_t count,
                                      void* exchange) {
        static_cast<Exchange*>(exchange)->take_header_line(std::string_view(data, size * count));
        return size * count;
    }

    static std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count,
                                     void* exchange) {
        auto& self = *static_cast<Exchange*>(exchange);
        const std::size_t length = size * count;
        // Counted here as well: a body without Content-Length escapes CURLOPT_MAXFILESIZE.
        if (length > self.max_body_bytes_ - std::min(self.body_.size(), self.max_body_bytes_)) {
            self.body_too_large_ = true;
            return 0;  // ends the transfer: the body is not read to its end
        }
        try {
            self.body_.append(data, length);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return length;
    }

    // Called by libcurl before each request is sent, the first one and every redirect, with the
    // address it is connected to. The first request's address says whether the backend itself
    // is internal; a redirect may lead to an internal address only then, so a backend cannot
    // turn the host against services on the user's machine or network.
    // The signature is libcurl's CURLOPT_PREREQFUNCTION.
    static int on_connected(void* exchange,
                            char* peer_address,  // NOLINT(readability-non-const-parameter)
                            char* /*local_address*/, int /*peer_port*/, int /*local_port*/) {
        auto& self = *static_cast<Exchange*>(exchange);
        const bool internal = self.is_internal_address_(peer_address);
        if (self.requests_sent_++ == 0) {
            self.base_is_internal_ = internal;
            return CURL_PREREQFUNC_OK;
        }
        return internal && !self.base_is_internal_ ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    }

  private:
    void take_header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            start_response(line);
        } else if (trim_header_blanks(line).empty()) {
            head_complete_ = true;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            if (equals_ignoring_ascii_case(line.substr(0, colon), "location") &&
                !trim_header_blanks(line.substr(colon + 1)).empty()) {
                head_has_location_ = true;
            }
        }
    }

    void start_response(std::string_view status_line) {
        head_complete_ = false;
        head_has_location_ = false;
        body_.clear();
        status_ = 0;
        // "HTTP/1.1 404 Not Found", "HTTP/2 200": the code follows the first blank.
        const auto blank = status_line.find(' ');
        if (blank != std::string_view::npos) {
            const auto digits = status_line.substr(blank + 1, 3);
            long code = 0;
            if (std::from_chars(digits.data(), digits.data() + digits.size(), code).ec ==
                std::errc{}) {
                status_ = code;
            }
        }
    }

    std::size_t max_body_bytes_;
    std::function<bool(std::string_view address)> is_internal_address_;
    std::string body_;
    bool body_too_large_ = false;
    long status_ = 0;
    bool head_complete_ = false;
    bool head_has_location_ = false;
    int requests_sent_ = 0;
    bool base_is_internal_ = false;
};

bool configure_request(CURL* handle, const std::string& url, const std::string& scheme,
                       const RequestLimits& limits, Exchange& exchange) {
    // Nothing here adds a header: no user agent, no authentication, no Accept-Encoding.
    const std::array results = {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, fetched_protocols),
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str()),
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits.max_redirects),
        // The encoded name may be "." or "..": it must stay a path segment of its own.
        curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(limits.total_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.low_speed_time.count())),
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits.max_body_bytes)),
        // Each call has its own client: no connection or name is kept for the next one.
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L),
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L),
        curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L),
        // Time bounds must not rely on signals: the transfers run on an I/O thread.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &Exchange::on_connected),
        curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange),
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::on_header_line),
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::on_body_bytes),
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange),
    };
    return std::ranges::all_of(results, [](CURLcode result) { return result == CURLE_OK; });
}

// Step after the final response is complete: the body is decoded before the status is looked
// at, so a page that is not JSON gives the decoding failure whatever its status.
Outcome decide(long status, std::string_view body) {
    const auto value = json::decode(body);
    if (!value) {
        return undecodable_body();
    }
    if (status >= 200 && status <= 299) {
        return Outcome::resolved(json::encode(*value));
    }
    return Outcome::rejected(status_failure_text(status, *value));
}

Outcome outcome_of(CURL* handle, CURLcode result, const Exchange& exchange) {
    if (exchange.body_too_large() || result == CURLE_FILESIZE_EXCEEDED) {
        return undecodable_body();
    }
    if (result != CURLE_OK) {
        // A time bound, a refused redirect or a broken connection: before the final head
        // nothing was answered; after it, the body could not be read to its end.
        return exchange.final_head_arrived() ? undecodable_body() : unreachable();
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return decide(status, exchange.body());
}

}  // namespace

std::string backend_base_url() {
    const char* configured = std::getenv("VELKOR_BACKEND_URL");  // NOLINT(concurrency-mt-unsafe)
    if (configured != nullptr && is_valid_utf8(configured)) {
        return configured;
    }
    return std::string(default_backend_base_url);
}

bool backend_url_overridden() {
    return std::getenv("VELKOR_BACKEND_URL") != nullptr;  // NOLINT(concurrency-mt-unsafe)
}

std::optional<Platform> platform_named(std::string_view name) {
    if (name == "epic") {
        return Platform::epic;
    }
    if (name == "psn") {
        return Platform::psn;
    }
    if (name == "xbl") {
        return Platform::xbl;
    }
    return std::nullopt;
}

bool is_account_id(std::string_view text) {
    return text.size() == 32 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string stats_request_url(std::string_view base_url, std::string_view username) {
    while (base_url.ends_with('/')) {
        base_url.remove_suffix(1);
    }
    std::string url(base_url);
    url += "/v1/stats/";
    url += percent_encode(username);
    return url;
}

std::string stats_request_url(std::string_view base_url, const StatsQuery& query) {
    if (query.account_id) {
        // Percent-encoded all the same: only 32 hexadecimal digits come this far, and they
        // stay as they are.
        return stats_request_url(base_url, "id") + "/" + percent_encode(*query.account_id);
    }
    std::string url = stats_request_url(base_url, query.username);
    if (query.platform == Platform::psn) {
        url += "?platform=psn";
    } else if (query.platform == Platform::xbl) {
        url += "?platform=xbl";
    }
    return url;
}

void fetch_stats_async(std::string_view username, RequestLimits limits, StatsDone done) {
    fetch_stats_async(StatsQuery::by_name(std::string(username)), std::move(limits),
                      std::move(done));
}

void fetch_stats_async(const StatsQuery& query, RequestLimits limits, StatsDone done) {
    fetch_stats_from_async(backend_base_url(), query, std::move(limits), std::move(done));
}

void fetch_stats_from_async(std::string base_url, const StatsQuery& query, RequestLimits limits,
                            StatsDone done) {
    // Everything one request uses; it lives until its transfer has ended.
    struct Request {
        std::string url;
        std::string scheme;
        Exchange exchange;
        StatsDone done;
    };
    if (query.account_id && !is_account_id(*query.account_id)) {
        done(Outcome::rejected(std::string(bad_account_id_message)));
        return;
    }
    std::string url = stats_request_url(base_url, query);
    auto scheme = curl_ready() ? fetchable_scheme(url) : std::nullopt;
    if (!scheme) {
        report_unreachable(base_url);
        done(unreachable());
        return;
    }
    auto request = std::make_shared<Request>(Request{
        std::move(url), std::move(*scheme),
        Exchange(limits.max_body_bytes, std::move(limits.is_internal_address)), std::move(done)});
    EasyHandle handle(curl_easy_init());
    if (!handle || !configure_request(handle.get(), request->url, request->scheme, limits,
                                      request->exchange)) {
        request->done(unreachable());
        return;
    }
    http::apply_system_network_settings(handle.get(), request->url);
    const auto finished = [request, base_url = std::move(base_url)](CURL* easy, CURLcode result) {
        auto outcome = outcome_of(easy, result, request->exchange);
        if (!outcome.ok() && outcome.message() == backend_unreachable_message) {
            report_unreachable(base_url);
        }
        request->done(std::move(outcome));
    };
    if (!http::TransferLoop::shared().start(std::move(handle), finished)) {
        request->done(unreachable());
    }
}

Outcome fetch_stats(std::string_view username, const RequestLimits& limits) {
    return fetch_stats(StatsQuery::by_name(std::string(username)), limits);
}

Outcome fetch_stats(const StatsQuery& query, const RequestLimits& limits) {
    std::promise<Outcome> promise;
    auto outcome = promise.get_future();
    fetch_stats_async(query, limits,
                      [&promise](Outcome result) { promise.set_value(std::move(result)); });
    return outcome.get();
}

}  // namespace velkor::stats
