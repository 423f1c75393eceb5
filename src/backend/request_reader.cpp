/*
 * Reads one HTTP request off a connection under byte limits on its head and its whole, and turns a
 * failed read into what the client is told. read_request feeds the parser any bytes already
 * buffered, then reads the head, checks its framing, and reads the rest while counting bytes.
 * refusal_for maps the parser's error codes. close_after_refusal drains the connection before it
 * is dropped.
 */
#include "backend/request_reader.h"

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <cstddef>

#include "backend/provider_terms.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A timeout, a closed connection or a cancelled read: the client gets no answer.
bool is_quiet_end(const boost::system::error_code& error) {
    return error == beast::error::timeout || error == http::error::end_of_stream ||
           error == asio::error::operation_aborted || error == asio::error::eof;
}

// A head past the header limit gives 431, a body past the body limit 413, a quiet end nothing, and
// any other parse error 400.
std::optional<ReadRefusal> refusal_for(const boost::system::error_code& error) {
    if (error == http::error::header_limit) {
        return ReadRefusal{431, texts::head_too_large};
    }
    if (error == http::error::body_limit || error == http::error::buffer_overflow) {
        return ReadRefusal{413, texts::request_too_large};
    }
    if (is_quiet_end(error)) {
        return std::nullopt;
    }
    return ReadRefusal{400, texts::bad_request};
}

}  // namespace

// The argument is the buffer's maximum size, so a read that would grow it past whole_bytes fails
// with buffer_overflow, which refusal_for turns into 413.
beast::flat_buffer bounded_buffer(const RequestBounds& bounds) {
    return beast::flat_buffer(bounds.whole_bytes);
}

bool framing_is_unambiguous(const http::request_header<>& head) {
    const auto codings = head.equal_range(http::field::transfer_encoding);
    const auto count = std::distance(codings.first, codings.second);
    if (count == 0) {
        return true;
    }
    if (count > 1) {
        return false;
    }
    const auto value = codings.first->value();
    return beast::iequals(trimmed(std::string_view(value.data(), value.size())), "chunked");
}

// Reads stop after 1 MiB has been dropped, when the one-second expiry cuts a read short, or when
// the client closes. Every such error simply ends the loop.
asio::awaitable<void> close_after_refusal(beast::tcp_stream& stream) {
    constexpr auto linger = std::chrono::seconds(1);
    constexpr std::size_t most_dropped = std::size_t{1} << 20;
    boost::system::error_code error;
    stream.socket().shutdown(asio::socket_base::shutdown_send, error);
    if (error) {
        co_return;
    }
    stream.expires_after(linger);
    std::array<char, std::size_t{16} * 1024> sink{};
    for (std::size_t dropped = 0; dropped < most_dropped && !error;) {
        dropped += co_await stream.async_read_some(
            asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
    }
}

asio::awaitable<std::optional<ReadRefusal>> read_request(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
    const RequestBounds& bounds, std::chrono::steady_clock::duration read_timeout,
    boost::system::error_code& error) {
    parser.header_limit(static_cast<std::uint32_t>(bounds.head_bytes));
    parser.body_limit(bounds.whole_bytes);
    auto awaitable = asio::redirect_error(asio::use_awaitable, error);
    // A head usually comes whole in one read: parsed here, without another trip through the loop.
    std::size_t taken = 0;
    if (buffer.size() > 0) {
        taken = parser.put(buffer.data(), error);
        buffer.consume(taken);
        // need_more here only means the head is still incomplete, so it is cleared and the rest of
        // the head is read from the stream.
        if (error == http::error::need_more) {
            error = {};
        }
    }
    if (!error && !parser.is_header_done()) {
        stream.expires_after(read_timeout);
        taken += co_await http::async_read_header(stream, buffer, parser, awaitable);
    }
    if (error) {
        co_return refusal_for(error);
    }
    if (!framing_is_unambiguous(parser.get())) {
        co_return ReadRefusal{400, texts::bad_request};
    }
    // The body limit alone leaves chunk lines, extensions and trailers uncounted.
    while (!parser.is_done()) {
        // The expiry is set anew before each read, so read_timeout bounds each read, not the whole
        // request.
        stream.expires_after(read_timeout);
        taken += co_await http::async_read_some(stream, buffer, parser, awaitable);
        if (error) {
            co_return refusal_for(error);
        }
        // `taken` includes the head's bytes as well. With the default bounds, a 2 KiB head
        // followed by 15 KiB of chunks makes 17 KiB, over 16 KiB, so the request gets 413.
        if (taken > bounds.whole_bytes) {
            co_return ReadRefusal{413, texts::request_too_large};
        }
    }
    co_return std::nullopt;
}

}  // namespace velkor::backend
