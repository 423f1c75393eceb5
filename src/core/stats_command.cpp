#include "core/stats_command.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/http_status.h"
#include "core/json_codec.h"

namespace velkor::stats {
namespace {

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The only schemes fetched, for the request and for every redirect: libcurl would otherwise
// also read local files (file:) or talk FTP, SMB, ... for a base URL or a Location header.
constexpr const char* kFetchedProtocols = "http,https";

Outcome unreachable() { return Outcome::rejected(std::string(kBackendUnreachableMessage)); }
Outcome undecodable_body() { return Outcome::rejected(std::string(kBodyDecodeErrorMessage)); }

bool is_unreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string percent_encode(std::string_view bytes) {
    static constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHexDigits[byte >> 4U]);
            encoded.push_back(kHexDigits[byte & 0x0FU]);
        }
    }
    return encoded;
}

bool curl_ready() {
    // Runs once, even when the first calls come from several threads together.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Only an absolute http or https URL is requested. libcurl on its own would guess "http://"
// for a relative one (an empty or host-only base URL) and would read file: URLs.
bool is_fetchable_url(const std::string& url) {
    const UrlHandle parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return false;
    }
    const CurlString owned_scheme(scheme);
    const std::string_view name(owned_scheme.get());
    return name == "http" || name == "https";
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

    static std::size_t on_header_line(char* data, std::size_t size, std::size_t count,
                                      void* exchange) {
        static_cast<Exchange*>(exchange)->take_header_line(std::string_view(data, size * count));
        return size * count;
    }

    static std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count,
                                     void* exchange) {
        try {
            static_cast<Exchange*>(exchange)->body_.append(data, size * count);
        } catch (const std::bad_alloc&) {
            return 0;  // ends the transfer: the body cannot be read to its end
        }
        return size * count;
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

    std::string body_;
    long status_ = 0;
    bool head_complete_ = false;
    bool head_has_location_ = false;
};

bool configure_request(CURL* handle, const std::string& url, const RequestLimits& limits,
                       Exchange& exchange) {
    // Nothing here adds a header: no user agent, no authentication, no Accept-Encoding.
    const std::array results = {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kFetchedProtocols),
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kFetchedProtocols),
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits.max_redirects),
        // The encoded name may be "." or "..": it must stay a path segment of its own.
        curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(limits.total_timeout.count())),
        // Calls run on worker threads; time bounds must not rely on signals.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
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

}  // namespace

std::string backend_base_url() {
    const char* configured = std::getenv("VELKOR_BACKEND_URL");  // NOLINT(concurrency-mt-unsafe)
    if (configured != nullptr && json::is_valid_utf8(configured)) {
        return configured;
    }
    return std::string(kDefaultBackendBaseUrl);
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

Outcome fetch_stats(std::string_view username, const RequestLimits& limits) {
    const std::string url = stats_request_url(backend_base_url(), username);
    if (!curl_ready() || !is_fetchable_url(url)) {
        return unreachable();
    }
    const EasyHandle handle(curl_easy_init());
    Exchange exchange;
    if (!handle || !configure_request(handle.get(), url, limits, exchange)) {
        return unreachable();
    }
    if (curl_easy_perform(handle.get()) != CURLE_OK) {
        // A time bound or a broken connection: before the final head nothing was answered;
        // after it, the body could not be read to its end.
        return exchange.final_head_arrived() ? undecodable_body() : unreachable();
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return decide(status, exchange.body());
}

}  // namespace velkor::stats
