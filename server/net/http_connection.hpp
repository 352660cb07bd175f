#pragma once

#include "http/date_cache.hpp"
#include "http/request_parser.hpp"
#include "http/response.hpp"
#include "http/response_head.hpp"
#include "routing/router.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_browser_ui {

// One answer on its way out: the head, then the body unless the request was HEAD.
struct PendingOutput {
    std::string head;
    Body body;
    std::size_t sent = 0;

    std::size_t size() const { return head.size() + body.size(); }
    bool done() const { return sent == size(); }
    // What is still to be written, as at most two pieces.
    std::size_t unsent_pieces(std::array<iovec, 2>& pieces) const;
};

// The HTTP/1 side of one connection, without any I/O: the connection layer hands it the bytes
// that arrive and writes what it asks to be written. It refuses HTTP/2, then parses requests,
// answers each through the router in order, and says when the connection must close.
//
// advance() answers at most one request per call, so that the connection layer decides when a
// connection whose next request is already buffered gets its next turn.
class HttpConnection {
  public:
    enum class Next {
        read,   // needs more bytes from the peer
        write,  // output() holds bytes to write; call written() as they go
        close,  // the connection is over; end_reason() says why
    };

    HttpConnection(const Router& router, DateCache& date) : router_{router}, date_{date} {}

    // Bytes from the peer. Only while accepts_input().
    void receive(std::string_view bytes);
    // The peer will send nothing more.
    void receive_end() { input_ended_ = true; }
    // Whether the input buffer has room and the peer may still send.
    bool accepts_input() const;

    Next advance();

    bool has_output() const { return output_ != nullptr; }
    PendingOutput& output() { return *output_; }
    // The answer is forgotten once all of it has been written.
    void written(std::size_t bytes);

    // Whether advance() has a request's bytes to work on without reading.
    bool has_buffered_input() const { return input_.size() != 0; }
    // Why the connection ended: empty for a clean end.
    boost::system::error_code end_reason() const { return end_reason_; }
    // Whether the connection should shut down its sending side before it closes (an answer
    // that said "close" was written in full).
    bool ends_with_shutdown() const { return shutdown_after_output_; }

  private:
    Next detect_http1();
    Next serve_request();
    Next parse_buffered();
    Next answer_request();
    Next reject(boost::system::error_code cause);
    Next end(boost::system::error_code reason);
    Next send_interim_continue();
    void queue_response(Response&& response, ConnectionHeader connection);

    const Router& router_;
    DateCache& date_;
    boost::beast::flat_buffer input_;
    // Only from the start of a request to its answer: an idle connection carries no parser.
    std::unique_ptr<RequestParser> parser_;
    std::unique_ptr<PendingOutput> output_;
    boost::system::error_code end_reason_;
    bool http1_confirmed_ = false;
    bool input_ended_ = false;
    bool continue_sent_ = false;
    bool close_after_output_ = false;
    bool shutdown_after_output_ = false;
    bool ended_ = false;
};

}  // namespace vorn_browser_ui
