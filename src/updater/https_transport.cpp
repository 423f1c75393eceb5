/*
 * Fetches over HTTPS with a libcurl easy handle. make_handle sets up the handle and points the
 * body callback at a Transfer that lives on the caller's stack. on_body enforces the size limit
 * and then appends to a string or writes to a descriptor. perform runs the transfer and turns a
 * failure into Error through transfer_error, which reads what the callback recorded. fetch_text
 * keeps the body in memory and returns any status. fetch_to_file writes the body to a file and
 * accepts only a 2xx status.
 */
#include "updater/https_transport.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "core/http_loop.h"
#include "core/system_network.h"
#include "updater/error.h"
#include "updater/file_io.h"

namespace velkor::updater {
namespace {

using CurlEasy = http::EasyHandle;

using ErrorBuffer = std::array<char, CURL_ERROR_SIZE>;

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
    // The byte cap. It is checked against the running total in on_body and is also passed to
    // libcurl as the maximum file size.
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    // Set by on_body so that transfer_error can report the size rather than a generic write
    // failure.
    bool over_limit = false;
    // When text is set it takes precedence and fd is ignored.
    std::string* text = nullptr;  // body into memory, or
    int fd = -1;                  // body into this file
    std::string write_error;
    // Null unless fetch_to_file set it.
    const ProgressFn* progress = nullptr;
    // Lets on_body look up the announced length while the transfer is running.
    CURL* handle = nullptr;
};

// libcurl reports -1 when the server gave no Content-Length, and that becomes nullopt.
std::optional<std::uint64_t> announced_size(CURL* handle) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // With limit 1000 and 900 bytes received, a 200-byte chunk makes 1100 and is refused whole, so
    // no part of it is stored.
    if (transfer.received + length > transfer.limit) {
        transfer.over_limit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer.received += length;
    if (transfer.text != nullptr) {
        transfer.text->append(data, length);
    } else {
        try {
            write_all(transfer.fd, data, length, "the update package could not be written");
        } catch (const Error& error) {
            transfer.write_error = error.what();
            return 0;
        }
    }
    // The pointer is set but the std::function inside may be empty, so both are checked.
    if (transfer.progress != nullptr && *transfer.progress) {
        (*transfer.progress)(transfer.received, announced_size(transfer.handle));
    }
    return length;
}

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value) {
    // Every option failure is raised as Error, which ends make_handle before the handle is
    // returned.
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
        throw Error(std::string("the HTTPS client could not be set up: ") +
                    curl_easy_strerror(code));
    }
}

CurlEasy make_handle(std::string_view url, const TransportOptions& options, Transfer& transfer,
                     char* error_buffer) {
    // libcurl's global set-up comes first, once for the program, whoever asks first.
    CurlEasy handle(http::curl_ready() ? curl_easy_init() : nullptr);
    if (!handle) {
        throw Error("the HTTPS client could not be created");
    }
    CURL* h = handle.get();
    transfer.handle = h;
    // The string_view need not be null-terminated, so it is copied into a std::string to obtain
    // c_str.
    const std::string address(url);
    set_option(h, CURLOPT_URL, address.c_str());
    // libcurl writes its message into this buffer during perform. In both fetch functions the
    // buffer is declared before the handle, so it outlives the handle.
    set_option(h, CURLOPT_ERRORBUFFER, error_buffer);
    // Keeps libcurl from using signals, which multithreaded use of libcurl requires.
    set_option(h, CURLOPT_NOSIGNAL, 1L);
    // https only: for the first request and for every redirect.
    set_option(h, CURLOPT_PROTOCOLS_STR, "https");
    set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set_option(h, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(h, CURLOPT_MAXREDIRS, 5L);
    set_option(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // A value of 2 also requires the certificate to match the host name.
    set_option(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) {
        set_option(h, CURLOPT_CAINFO, options.ca_file->c_str());
        // Clearing CAPATH leaves ca_file as the only trust store.
        set_option(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set_option(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    set_option(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled or trickling server fails the transfer instead of holding it for minutes.
    set_option(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes_per_second);
    set_option(h, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
    // Lets libcurl refuse a response early when its announced size is already over the limit;
    // on_body still catches bodies with no announced size.
    set_option(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
    set_option(h, CURLOPT_WRITEFUNCTION, &on_body);
    set_option(h, CURLOPT_WRITEDATA, &transfer);
    http::apply_system_network_settings(h, std::string(url));
    return handle;
}

// The order of the checks matters. An over-limit body also ends as a write error, so size is
// tested first, and a redirect to a scheme other than https shows up as an unsupported protocol.
// After those come a failed file write and then libcurl's own text.
std::string transfer_error(CURLcode code, const Transfer& transfer, const char* error_buffer,
                           const char* what) {
    if (transfer.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        return std::string(what) + " is larger than " + std::to_string(transfer.limit) + " bytes";
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        return std::string(what) + " was redirected to an address that does not use https";
    }
    if (!transfer.write_error.empty()) {
        return transfer.write_error;
    }
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return std::string(what) + " could not be fetched: " + detail;
}

// The status is read only after a successful transfer. If getinfo fails, status stays 0.
long perform(CURL* handle, Transfer& transfer, const char* error_buffer, const char* what) {
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        throw Error(transfer_error(code, transfer, error_buffer, what));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

bool uses_https(std::string_view url) { return http::url_scheme(url) == "https"; }

TextResponse fetch_text(std::string_view url, std::uint64_t limit,
                        const TransportOptions& options) {
    TextResponse response;
    Transfer transfer;
    transfer.limit = limit;
    transfer.text = &response.body;
    ErrorBuffer error_buffer{};
    const auto handle = make_handle(url, options, transfer, error_buffer.data());
    // Any status, including an error status, is returned together with the body.
    response.status = perform(handle.get(), transfer, error_buffer.data(), "the updater response");
    return response;
}

void fetch_to_file(std::string_view url, int fd, std::uint64_t limit,
                   const TransportOptions& options, const ProgressFn& progress) {
    Transfer transfer;
    transfer.limit = limit;
    transfer.fd = fd;
    transfer.progress = &progress;
    ErrorBuffer error_buffer{};
    const auto handle = make_handle(url, options, transfer, error_buffer.data());
    const long status = perform(handle.get(), transfer, error_buffer.data(), "the update package");
    // The body has already been written to fd by this point, so a non-2xx status fails after the
    // bytes have landed.
    if (status < 200 || status > 299) {
        throw Error("the update package could not be fetched: status " + std::to_string(status));
    }
}

}  // namespace velkor::updater
