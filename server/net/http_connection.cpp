#include "net/http_connection.hpp"

#include "diagnostics/bug_report.hpp"
#include "http/http2_preface.hpp"
#include "http/response_head.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <cstring>
#include <exception>

namespace vorn_browser_ui {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// Why a connection ended when no lower layer gave a reason of its own.
enum class ConnectionError { http2_refused = 1, handler_failed };

class ConnectionErrorCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "vorn_browser_ui.connection"; }
    std::string message(int value) const override {
        switch (static_cast<ConnectionError>(value)) {
            case ConnectionError::http2_refused:
                return "HTTP/2 is not supported";
            case ConnectionError::handler_failed:
                return "request handler failed";
        }
        return "connection error";
    }
};

error_code make_error(ConnectionError error) {
    static const ConnectionErrorCategory category;
    return {static_cast<int>(error), category};
}

bool is_http_category(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// The client-error answer for a request that cannot be served; nullopt when the fault leaves
// nobody to answer (the request was cut off by the peer's end).
std::optional<http::status> rejection_status(const error_code& ec) {
    if (ec == RequestError::too_many_fields || ec == RequestError::trailer_too_large ||
        ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return http::status::request_header_fields_too_large;
    }
    if (ec == http::error::body_limit) {
        return http::status::payload_too_large;
    }
    // A coding that is well-formed but not decoded here (gzip, chunked) could be answered 501;
    // it is answered as a client error like every other refused framing, so that no request
    // can draw a server-error status.
    if (ec == RequestError::bad_transfer_encoding ||
        ec == RequestError::unsupported_transfer_coding) {
        return http::status::bad_request;
    }
    if (is_http_category(ec) && ec != http::error::partial_message) {
        return http::status::bad_request;
    }
    return std::nullopt;
}

ConnectionHeader connection_header(const HttpRequest& request) {
    if (!request.keep_alive()) {
        return ConnectionHeader::close;
    }
    if (request.version() < 11) {
        return ConnectionHeader::keep_alive;
    }
    return ConnectionHeader::none;
}

bool expects_continue(const HttpRequest& request) {
    return boost::beast::iequals(request[http::field::expect], "100-continue");
}

// A body up to this size is copied behind the head, so that the answer goes out as one piece
// (a plain send, without the vector the kernel has to copy in and walk). Over a Unix socket the
// copy and one send cost the sender less CPU than a two-piece sendmsg up to about 1 KiB of
// body, and about the same at 2 and 4 KiB. Sealed bodies keep their own way out.
constexpr std::size_t copied_body_limit = 1024;

constexpr std::string_view continue_head = "HTTP/1.1 100 Continue\r\n\r\n";

// A handler that throws is this server's bug; it costs the one connection, not the process.
std::optional<Response> route(const Router& router, const HttpRequest& request) {
    try {
        return router.handle(request);
    } catch (const std::exception& fault) {
        report_bug("request handler", &fault);
    } catch (...) {
        report_bug("request handler", nullptr);
    }
    return std::nullopt;
}

}  // namespace

HttpConnection::~HttpConnection() {
    if (scratch_) {
        scratch_pool_.give_back(std::move(scratch_));
    }
}

void HttpConnection::receive(std::string_view bytes) {
    if (!scratch_) {
        scratch_ = scratch_pool_.take();
    }
    auto& input = scratch_->input;
    auto room = input.prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    input.commit(bytes.size());
}

bool HttpConnection::accepts_input() const {
    return !ended_ && !input_ended_ && buffered() < RequestLimits::max_read_buffer;
}

void HttpConnection::release_scratch_if_idle() {
    if (scratch_ && !scratch_->output_pending && !scratch_->has_request() &&
        scratch_->input.size() == 0) {
        scratch_pool_.give_back(std::move(scratch_));
    }
}

PendingOutput& HttpConnection::start_output() {
    if (!scratch_) {
        scratch_ = scratch_pool_.take();
    }
    PendingOutput& output = scratch_->output;
    output.body = Body{};
    output.sent = 0;
    scratch_->output_pending = true;
    return output;
}

HttpConnection::Next HttpConnection::advance() {
    if (has_output()) {
        return Next::write;
    }
    if (ended_) {
        return Next::close;
    }
    if (!http1_confirmed_) {
        return detect_http1();
    }
    return serve_request();
}

void HttpConnection::written(std::size_t bytes) {
    PendingOutput& output = scratch_->output;
    output.sent += bytes;
    if (!output.done()) {
        return;
    }
    // A shared body is let go of at once, not when the scratch is next used.
    output.body = Body{};
    scratch_->output_pending = false;
    if (close_after_output_) {
        ended_ = true;
        shutdown_after_output_ = end_reason_ == error_code{};
    }
    release_scratch_if_idle();
}

// Whatever arrived before the verdict stays in the buffer for the HTTP/1 parser, so the check
// is invisible to the request.
HttpConnection::Next HttpConnection::detect_http1() {
    std::string_view received;
    if (scratch_) {
        auto data = scratch_->input.cdata();
        received = {static_cast<const char*>(data.data()), data.size()};
    }
    switch (check_http2_preface(received.substr(0, http2_preface.size()))) {
        case PrefaceVerdict::http2:
            return end(make_error(ConnectionError::http2_refused));
        case PrefaceVerdict::need_more:
            if (!input_ended_) {
                return Next::read;
            }
            break;
        case PrefaceVerdict::http1:
            break;
    }
    http1_confirmed_ = true;
    return serve_request();
}

HttpConnection::Next HttpConnection::serve_request() {
    if (buffered() == 0) {
        if (input_ended_) {
            return end(has_request() ? error_code{http::error::partial_message} : error_code{});
        }
        // Idle between requests: nothing held but the connection itself.
        release_scratch_if_idle();
        return Next::read;
    }
    if (!scratch_->has_request()) {
        scratch_->start_request();
        continue_sent_ = false;
    }
    return parse_buffered();
}

HttpConnection::Next HttpConnection::parse_buffered() {
    RequestParser& parser = *scratch_->parser();
    auto& input = scratch_->input;
    error_code ec;
    while (!parser.is_done() && input.size() != 0) {
        std::size_t used = parser.put(input.data(), ec);
        input.consume(used);
        if (ec || used == 0) {
            break;
        }
    }
    if (ec == http::error::need_more) {
        ec = {};
    }
    if (!ec && !parser.is_done() && input_ended_) {
        parser.put_eof(ec);
    }
    if (ec) {
        return reject(ec);
    }
    if (parser.is_done()) {
        return answer_request();
    }
    // Body bytes are taken as they come: what fills the buffer is a head, a chunk header or a
    // trailer section that does not end.
    if (input.size() >= RequestLimits::max_read_buffer) {
        return reject(http::error::buffer_overflow);
    }
    if (parser.is_header_done() && !continue_sent_ && expects_continue(parser.get())) {
        return send_interim_continue();
    }
    return Next::read;
}

HttpConnection::Next HttpConnection::send_interim_continue() {
    continue_sent_ = true;
    start_output().head = continue_head;
    return Next::write;
}

HttpConnection::Next HttpConnection::answer_request() {
    const HttpRequest& request = scratch_->parser()->get();
    ConnectionHeader connection = connection_header(request);
    std::optional<Response> response = route(router_, request);
    if (!response) {
        return end(make_error(ConnectionError::handler_failed));
    }
    queue_response(std::move(*response), connection);
    // An idle connection keeps no request behind: the parser owns its header fields.
    scratch_->end_request();
    close_after_output_ = connection == ConnectionHeader::close;
    return Next::write;
}

void HttpConnection::queue_response(Response&& response, ConnectionHeader connection) {
    PendingOutput& output = start_output();
    write_response_head(output.head, response, date_, connection);
    if (response.omit_body) {
        return;
    }
    if (!response.body.is_sealed() && response.body.size() <= copied_body_limit) {
        output.head += response.body.view();
        return;
    }
    output.body = std::move(response.body);
}

// Answers a request the parser refused, where there is someone to answer, and ends the
// connection with the refusal's reason once the answer is out.
HttpConnection::Next HttpConnection::reject(error_code cause) {
    scratch_->end_request();
    std::optional<http::status> status = rejection_status(cause);
    if (!status) {
        return end(cause);
    }
    Response response;
    response.status = *status;
    queue_response(std::move(response), ConnectionHeader::close);
    close_after_output_ = true;
    end_reason_ = cause;
    return Next::write;
}

HttpConnection::Next HttpConnection::end(error_code reason) {
    ended_ = true;
    end_reason_ = reason;
    if (scratch_) {
        scratch_->end_request();
    }
    return Next::close;
}

}  // namespace vorn_browser_ui
