#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velkor::backend {

// What one request may cost before it is handled: its head, and everything after it (chunk
// lines with their extensions, trailers and body) together. Only GETs are served, so these
// are generous.
struct RequestBounds {
    std::size_t head_bytes = std::size_t{8} * 1024;
    std::size_t whole_bytes = std::size_t{16} * 1024;
};

// Why a request was not read to its end, as the client is told; nothing when the client just
// went away or timed out.
struct ReadRefusal {
    int status;  // 400, 413 or 431
    std::string_view text;
};

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The read buffer for a connection: never more than one whole request, so a chunk line that
// never ends cannot grow it.
[[nodiscard]] boost::beast::flat_buffer bounded_buffer(const RequestBounds& bounds);

// Reads one request into `parser`: the head, its framing checked, then the rest, counting
// every byte the parser takes, each read within `read_timeout`. `error` says why reading
// stopped when it did.
boost::asio::awaitable<std::optional<ReadRefusal>> read_request(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
    const RequestBounds& bounds, std::chrono::steady_clock::duration read_timeout,
    boost::system::error_code& error);

// After a refusal sent in the middle of a request: says no more, then reads and drops what the
// client is still sending for a moment, so that closing does not reset the connection before
// the client has read the refusal.
boost::asio::awaitable<void> close_after_refusal(boost::beast::tcp_stream& stream);

// A request's Transfer-Encoding is either absent or exactly "chunked": anything else (a list,
// an unknown coding, two fields) leaves the body's end to guesswork, and a proxy in front may
// guess otherwise, reading the body as a second request.
[[nodiscard]] bool framing_is_unambiguous(const boost::beast::http::request_header<>& head);

}  // namespace velkor::backend
