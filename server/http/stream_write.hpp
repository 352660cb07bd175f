#pragma once

#include "http/shared_pipe_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <array>
#include <memory>
#include <string_view>

namespace vorn_browser_ui {

// Writes the pieces in order, at once as far as the socket takes them; only the rest waits for
// the peer to make room. The stream must be non-blocking.
boost::asio::awaitable<boost::system::error_code> write_plainly(
    boost::asio::local::stream_protocol::socket& stream, std::array<std::string_view, 2> pieces);

// Writes the head and then the sealed body (Body::sealed) without copying the body, through a
// pipe from the pool. With no pipe to spare, or where the kernel refuses to splice, the rest is
// written plainly; the bytes on the wire are the same either way.
boost::asio::awaitable<boost::system::error_code> write_zero_copy(
    boost::asio::local::stream_protocol::socket& stream, std::string_view head,
    std::string_view sealed_body, std::shared_ptr<SharedPipePool> pipes);

}  // namespace vorn_browser_ui
