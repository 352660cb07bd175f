#include "http/session.hpp"

#include "diagnostics/events.hpp"
#include "http/http2_preface.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <cstdio>
#include <exception>
#include <iterator>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Why a connection ended when no lower layer gave a reason of its own.
enum class SessionError { http2_refused = 1, too_many_fields, handler_failed };

class SessionErrorCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "vorn_browser_ui.session"; }
    std::string message(int value) const override {
        switch (static_cast<SessionError>(value)) {
            case SessionError::http2_refused:
                return "HTTP/2 is not supported";
            case SessionError::too_many_fields:
                return "too many header fields";
            case SessionError::handler_failed:
                return "request handler failed";
        }
        return "session error";
    }
};

error_code make_error(SessionError error) {
    static const SessionErrorCategory category;
    return {static_cast<int>(error), category};
}

bool is_http_category(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// The client-error answer for a request that cannot be served; nullopt when the fault leaves
// nobody to answer (the peer vanished, or the stream failed).
std::optional<http::status> rejection_status(const error_code& ec) {
    if (ec == make_error(SessionError::too_many_fields) || ec == http::error::header_limit ||
        ec == http::error::buffer_overflow) {
        return http::status::request_header_fields_too_large;
    }
    if (ec == http::error::body_limit)
        return http::status::payload_too_large;
    if (is_http_category(ec) && ec != http::error::partial_message) {
        return http::status::bad_request;
    }
    return std::nullopt;
}

ConnectionHeader connection_header(const HttpRequest& request) {
    if (!request.keep_alive())
        return ConnectionHeader::close;
    if (request.version() < 11)
        return ConnectionHeader::keep_alive;
    return ConnectionHeader::none;
}

bool expects_continue(const HttpRequest& request) {
    auto expect = request[http::field::expect];
    return boost::beast::iequals(expect, "100-continue");
}

}  // namespace

Session::Session(asio::local::stream_protocol::socket stream, std::shared_ptr<const Router> router,
                 std::shared_ptr<HttpDate> date)
    : stream_{std::move(stream)}, router_{std::move(router)}, date_{std::move(date)} {
    head_.reserve(512);
}

asio::awaitable<error_code> Session::run() {
    if (error_code ec = co_await detect_http1())
        co_return ec;
    co_return co_await serve_requests();
}

// Reads at most the preface's length; whatever arrived stays in the buffer for the HTTP/1
// parser, so the check is invisible to the request.
asio::awaitable<error_code> Session::detect_http1() {
    while (buffer_.size() < http2_preface.size()) {
        auto [ec, bytes] = co_await stream_.async_read_some(
            buffer_.prepare(http2_preface.size() - buffer_.size()), as_result);
        buffer_.commit(bytes);
        auto data = buffer_.cdata();
        std::string_view received{static_cast<const char*>(data.data()), data.size()};
        if (check_http2_preface(received) == PrefaceVerdict::http1)
            co_return error_code{};
        if (ec == asio::error::eof) {
            input_ended_ = true;
            co_return error_code{};
        }
        if (ec)
            co_return ec;
    }
    co_return make_error(SessionError::http2_refused);
}

asio::awaitable<error_code> Session::serve_requests() {
    for (;;) {
        error_code ec = co_await read_request();
        if (ec == http::error::end_of_stream)
            co_return error_code{};
        if (ec)
            co_return co_await reject(ec);
        const HttpRequest& request = parser_->get();
        ConnectionHeader connection = connection_header(request);
        std::optional<Response> response = route(request);
        if (!response)
            co_return make_error(SessionError::handler_failed);
        if (error_code write_error = co_await write(*response, connection))
            co_return write_error;
        // An idle connection keeps no request behind: the parser owns its header fields.
        parser_.reset();
        if (connection == ConnectionHeader::close) {
            stream_.shutdown(asio::socket_base::shutdown_send, ec);
            co_return error_code{};
        }
    }
}

asio::awaitable<error_code> Session::read_request() {
    parser_.emplace();
    parser_->header_limit(SessionLimits::max_head_bytes);
    parser_->body_limit(SessionLimits::max_body_bytes);
    if (input_ended_)
        co_return parse_buffered_input();
    auto [ec, bytes] = co_await http::async_read_header(stream_, buffer_, *parser_, as_result);
    if (ec)
        co_return ec;
    if (has_too_many_fields())
        co_return make_error(SessionError::too_many_fields);
    if (parser_->is_done())
        co_return error_code{};
    const HttpRequest& request = parser_->get();
    if (expects_continue(request)) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [write_error, written] =
            co_await asio::async_write(stream_, asio::buffer(go_on), as_result);
        if (write_error)
            co_return write_error;
    }
    auto [body_error, body_bytes] =
        co_await http::async_read(stream_, buffer_, *parser_, as_result);
    co_return body_error;
}

// The peer has finished sending: whatever is left in the buffer is all there will be.
error_code Session::parse_buffered_input() {
    if (buffer_.size() == 0)
        return http::error::end_of_stream;
    error_code ec;
    parser_->eager(true);
    while (!ec && !parser_->is_done() && buffer_.size() > 0) {
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (used == 0 && ec == http::error::need_more)
            break;
    }
    if (ec == http::error::need_more)
        ec = {};
    if (!ec && !parser_->is_done())
        parser_->put_eof(ec);
    if (!ec && parser_->is_header_done() && has_too_many_fields())
        ec = make_error(SessionError::too_many_fields);
    return ec;
}

bool Session::has_too_many_fields() const {
    const HttpRequest& request = parser_->get();
    return static_cast<std::size_t>(std::distance(request.begin(), request.end())) >
           SessionLimits::max_header_fields;
}

// Answers a request the parser refused, where there is someone to answer, and ends the
// connection with the refusal's reason.
asio::awaitable<error_code> Session::reject(error_code cause) {
    if (auto status = rejection_status(cause)) {
        Response response;
        response.status = *status;
        co_await write(response, ConnectionHeader::close);
    }
    co_return cause;
}

asio::awaitable<error_code> Session::write(const Response& response, ConnectionHeader connection) {
    write_response_head(head_, response, *date_, connection);
    std::string_view body = response.omit_body ? std::string_view{} : response.body.view();
    std::array<asio::const_buffer, 2> pieces{asio::buffer(head_), asio::buffer(body)};
    auto [ec, bytes] = co_await asio::async_write(stream_, pieces, as_result);
    co_return ec;
}

// A handler that throws is this server's bug; it costs the one connection, not the process.
std::optional<Response> Session::route(const HttpRequest& request) {
    try {
        return router_->handle(request);
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "vorn_browser_ui: request handler failed: %s\n", fault.what());
    } catch (...) {
        std::fprintf(stderr, "vorn_browser_ui: request handler failed\n");
    }
    return std::nullopt;
}

void spawn_session(asio::local::stream_protocol::socket stream,
                   std::shared_ptr<const Router> router, std::shared_ptr<HttpDate> date) {
    auto executor = stream.get_executor();
    auto serve = [](asio::local::stream_protocol::socket stream,
                    std::shared_ptr<const Router> router,
                    std::shared_ptr<HttpDate> date) -> asio::awaitable<void> {
        Session session{std::move(stream), std::move(router), std::move(date)};
        error_code ec = co_await session.run();
        if (ec)
            emit_event(spdlog::level::debug, "UI connection error: " + ec.message());
    };
    asio::co_spawn(executor, serve(std::move(stream), std::move(router), std::move(date)),
                   [](std::exception_ptr fault) {
                       if (!fault)
                           return;
                       try {
                           std::rethrow_exception(fault);
                       } catch (const std::exception& error) {
                           std::fprintf(stderr, "vorn_browser_ui: connection failed: %s\n",
                                        error.what());
                       } catch (...) {
                           std::fprintf(stderr, "vorn_browser_ui: connection failed\n");
                       }
                   });
}

}  // namespace vorn_browser_ui
