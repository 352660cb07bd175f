#pragma once

#include "http/http_date.hpp"
#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/response_head.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace vorn_browser_ui {

// One HTTP/1 connection: refuses HTTP/2, then answers requests in order until the peer closes,
// a request asks to close, or an error ends it. Owns its stream, read buffer and parser.
class Session {
  public:
    Session(boost::asio::local::stream_protocol::socket stream,
            std::shared_ptr<const Router> router, std::shared_ptr<HttpDate> date);

    // Serves the connection to its end; the error is why it ended, empty for a clean end.
    boost::asio::awaitable<boost::system::error_code> run();

  private:
    boost::asio::awaitable<boost::system::error_code> detect_http1();
    boost::asio::awaitable<std::tuple<boost::system::error_code>> wait_until_readable();
    boost::asio::awaitable<std::optional<boost::system::error_code>> serve_request();
    boost::asio::awaitable<boost::system::error_code> read_request();
    boost::system::error_code read_header_now();
    boost::system::error_code parse_buffered_input();
    boost::asio::awaitable<void> let_others_run();
    boost::asio::awaitable<boost::system::error_code> reject(boost::system::error_code cause);
    boost::asio::awaitable<boost::system::error_code> write(const Response& response,
                                                            ConnectionHeader connection);
    std::optional<Response> route(const HttpRequest& request);

    boost::asio::local::stream_protocol::socket stream_;
    std::shared_ptr<const Router> router_;
    std::shared_ptr<HttpDate> date_;
    boost::beast::flat_buffer buffer_{RequestLimits::max_read_buffer};
    // On the heap, and only from the start of a request to its answer: an idle connection
    // carries no parser.
    std::unique_ptr<RequestParser> parser_;
    // The peer ended its sending half during the protocol check. The stream is never read
    // again after it has reported its end: a second read would wait for an event that never
    // comes, and the connection would stay open forever.
    bool input_ended_ = false;
    // Requests answered since the connection last gave its thread to the others.
    unsigned served_in_a_row_ = 0;
};

// Starts a detached task serving the connection on the stream's executor.
void spawn_session(boost::asio::local::stream_protocol::socket stream,
                   std::shared_ptr<const Router> router, std::shared_ptr<HttpDate> date);

}  // namespace vorn_browser_ui
