#pragma once

#include "http/http_date.hpp"
#include "http/request.hpp"
#include "http/response_head.hpp"
#include "http/router.hpp"
#include "http/shared_pipe_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace vorn_browser_ui {

// Limits on what one client can make the server hold.
struct SessionLimits {
    static constexpr std::size_t max_head_bytes = 64 * 1024;
    static constexpr std::size_t max_header_fields = 100;
    static constexpr std::uint64_t max_body_bytes = 1024 * 1024;
    // The whole head must fit in the read buffer while it is parsed.
    static constexpr std::size_t max_read_buffer = max_head_bytes + 16 * 1024;
};

// One HTTP/1 connection: refuses HTTP/2, then answers requests in order until the peer closes,
// a request asks to close, or an error ends it. Owns its stream, read buffer and parser.
class Session {
  public:
    Session(boost::asio::local::stream_protocol::socket stream,
            std::shared_ptr<const Router> router, std::shared_ptr<HttpDate> date,
            std::shared_ptr<SharedPipePool> pipes);

    // Serves the connection to its end; the error is why it ended, empty for a clean end.
    boost::asio::awaitable<boost::system::error_code> run();

  private:
    using Parser = boost::beast::http::request_parser<DiscardedBody>;

    boost::asio::awaitable<boost::system::error_code> detect_http1();
    boost::asio::awaitable<std::tuple<boost::system::error_code>> wait_until_readable();
    boost::asio::awaitable<std::optional<boost::system::error_code>> serve_request();
    boost::asio::awaitable<boost::system::error_code> read_request();
    boost::system::error_code read_header_now();
    boost::system::error_code parse_buffered_input();
    bool has_too_many_fields() const;
    boost::asio::awaitable<boost::system::error_code> reject(boost::system::error_code cause);
    boost::asio::awaitable<boost::system::error_code> write(const Response& response,
                                                            ConnectionHeader connection);
    std::optional<Response> route(const HttpRequest& request);

    boost::asio::local::stream_protocol::socket stream_;
    std::shared_ptr<const Router> router_;
    std::shared_ptr<HttpDate> date_;
    // Lent for sealed bodies, which are sent without copying them.
    std::shared_ptr<SharedPipePool> pipes_;
    boost::beast::flat_buffer buffer_{SessionLimits::max_read_buffer};
    // On the heap, and only from the start of a request to its answer: an idle connection
    // carries no parser.
    std::unique_ptr<Parser> parser_;
    // The peer ended its sending half during the protocol check. The stream is never read
    // again after it has reported its end: a second read would wait for an event that never
    // comes, and the connection would stay open forever.
    bool input_ended_ = false;
};

// Starts a detached task serving the connection on the stream's executor.
void spawn_session(boost::asio::local::stream_protocol::socket stream,
                   std::shared_ptr<const Router> router, std::shared_ptr<HttpDate> date,
                   std::shared_ptr<SharedPipePool> pipes);

}  // namespace vorn_browser_ui
