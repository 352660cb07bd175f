#pragma once

#include "http/date_cache.hpp"
#include "http/request_parser.hpp"
#include "http/response.hpp"
#include "http/response_head.hpp"
#include "net/pending_output.hpp"
#include "net/request_scratch.hpp"
#include "routing/router.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string_view>

namespace vorn_browser_ui {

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

    // The pool lends the connection its buffers and parser while a request is under way.
    HttpConnection(const Router& router, DateCache& date, RequestScratchPool& scratch_pool)
        : router_{router}, date_{date}, scratch_pool_{scratch_pool} {}
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Bytes from the peer. Only while accepts_input().
    void receive(std::string_view bytes);
    // The peer will send nothing more.
    void receive_end() { input_ended_ = true; }
    // Whether the input buffer has room and the peer may still send.
    bool accepts_input() const;

    Next advance();

    bool has_output() const { return scratch_ && scratch_->output_pending; }
    PendingOutput& output() { return scratch_->output; }
    // The answer is forgotten once all of it has been written.
    void written(std::size_t bytes);

    // Whether advance() has a request's bytes to work on without reading.
    bool has_buffered_input() const { return buffered() != 0; }
    // Why the connection ended: empty for a clean end.
    boost::system::error_code end_reason() const { return end_reason_; }
    // Whether the connection should shut down its sending side before it closes (an answer
    // that said "close" was written in full).
    bool ends_with_shutdown() const { return shutdown_after_output_; }

  private:
    std::size_t buffered() const { return scratch_ ? scratch_->input.size() : 0; }
    bool has_request() const { return scratch_ && scratch_->has_request(); }
    PendingOutput& start_output();
    void release_scratch_if_idle();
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
    RequestScratchPool& scratch_pool_;
    // Only from the first byte of a request until the connection is idle again: an idle
    // connection carries no buffer and no parser. Its parser only from the start of a request
    // to its answer.
    std::unique_ptr<RequestScratch> scratch_;
    boost::system::error_code end_reason_;
    bool http1_confirmed_ = false;
    bool input_ended_ = false;
    bool continue_sent_ = false;
    bool close_after_output_ = false;
    bool shutdown_after_output_ = false;
    bool ended_ = false;
};

}  // namespace vorn_browser_ui
