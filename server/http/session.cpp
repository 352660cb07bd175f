#include "http/session.hpp"

#include "diagnostics/events.hpp"
#include "http/http2_preface.hpp"
#include "http/stream_write.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <tuple>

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

// Room for the head of every response this server writes; a larger one still grows the buffer.
constexpr std::size_t head_capacity = 512;

// Asio hands the memory of a finished operation to the thread's next one if it is large enough:
// the wait for an idle connection's next request would keep the larger block of the request's
// read for as long as the connection stays idle. Memory from an allocator of any type but
// std::allocator is taken at its exact size and never recycled.
template <class T>
struct ExactSizeAllocator {
    using value_type = T;

    ExactSizeAllocator() = default;
    template <class U>
    ExactSizeAllocator(const ExactSizeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        std::allocator<T>{}.deallocate(block, count);
    }
    friend bool operator==(ExactSizeAllocator, ExactSizeAllocator) noexcept { return true; }
};

asio::awaitable<std::tuple<error_code>> ready_to_read() {
    co_return std::tuple<error_code>{};
}

// How a connection ended, where that is worth a line: an error at debug level, a fault of this
// server (an escaped exception) on standard error.
void report_end(std::exception_ptr fault, const error_code& ec) {
    if (!fault) {
        if (ec)
            emit_event(spdlog::level::debug, "UI connection error: " + ec.message());
        return;
    }
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorn_browser_ui: connection failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "vorn_browser_ui: connection failed\n");
    }
}

bool expects_continue(const HttpRequest& request) {
    auto expect = request[http::field::expect];
    return boost::beast::iequals(expect, "100-continue");
}

}  // namespace

Session::Session(asio::local::stream_protocol::socket stream, std::shared_ptr<const Router> router,
                 std::shared_ptr<HttpDate> date, std::shared_ptr<SharedPipePool> pipes)
    : stream_{std::move(stream)},
      router_{std::move(router)},
      date_{std::move(date)},
      pipes_{std::move(pipes)} {}

// Everything the connection holds while it waits for its next request is held by each idle
// connection: this frame, the wait and the session. The request itself is served in frames
// that exist only while it is answered.
asio::awaitable<error_code> Session::run() {
    // Reads and writes are tried at once and wait only for what the socket cannot do yet.
    error_code blocking_error;
    stream_.non_blocking(true, blocking_error);
    if (blocking_error)
        co_return blocking_error;
    if (error_code ec = co_await detect_http1())
        co_return ec;
    for (;;) {
        // Whatever the wait ends with (data, the peer's end, a failure), the read reports it.
        co_await wait_until_readable();
        if (std::optional<error_code> end = co_await serve_request())
            co_return *end;
    }
}

// Reads, answers and forgets one request. The connection's end and its reason, or nullopt
// when it stays open for the next request.
asio::awaitable<std::optional<error_code>> Session::serve_request() {
    error_code ec = co_await read_request();
    if (ec == http::error::end_of_stream)
        co_return error_code{};
    if (ec)
        co_return co_await reject(ec);
    ConnectionHeader connection = connection_header(parser_->get());
    std::optional<Response> response = route(parser_->get());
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
    co_return std::nullopt;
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

// Most connections spend most of their life waiting for the next request. The wait needs no
// buffer, so an idle connection gives its read buffer back, and the read starts only once there
// is something to read; a request already buffered skips the wait.
asio::awaitable<std::tuple<error_code>> Session::wait_until_readable() {
    if (buffer_.size() != 0 || input_ended_)
        return ready_to_read();
    buffer_.shrink_to_fit();
    return stream_.async_wait(asio::socket_base::wait_read,
                              asio::bind_allocator(ExactSizeAllocator<void>{}, as_result));
}

asio::awaitable<error_code> Session::read_request() {
    parser_ = std::make_unique<Parser>();
    parser_->header_limit(SessionLimits::max_head_bytes);
    parser_->body_limit(SessionLimits::max_body_bytes);
    if (input_ended_)
        co_return parse_buffered_input();
    error_code ec = read_header_now();
    if (ec == asio::error::would_block) {
        auto [read_error, bytes] =
            co_await http::async_read_header(stream_, buffer_, *parser_, as_result);
        ec = read_error;
    }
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

// Reads and parses what the socket already holds, without waiting: would_block if the head is
// still incomplete. The socket is readable when this runs and a request usually arrives whole;
// an asynchronous read that could complete at once still goes once round the event loop, and
// with many connections ready together their requests' buffers would all be held meanwhile.
error_code Session::read_header_now() {
    error_code ec;
    http::read_header(stream_, buffer_, *parser_, ec);
    return ec;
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
    // The head lives only while it is written, so an idle connection holds none. One
    // allocation, which the appends would otherwise grow step by step.
    std::string head;
    head.reserve(head_capacity);
    write_response_head(head, response, *date_, connection);
    std::string_view body = response.omit_body ? std::string_view{} : response.body.view();
    if (response.body.is_sealed() && !body.empty())
        co_return co_await write_zero_copy(stream_, head, body, pipes_);
    co_return co_await write_plainly(stream_, {head, body});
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
                   std::shared_ptr<const Router> router, std::shared_ptr<HttpDate> date,
                   std::shared_ptr<SharedPipePool> pipes) {
    auto executor = stream.get_executor();
    // The completion handler owns the session, so that no coroutine frame of its own is held
    // for the connection's whole life; it runs after the session's frames are gone.
    auto session = std::make_unique<Session>(std::move(stream), std::move(router), std::move(date),
                                             std::move(pipes));
    Session& serving = *session;
    asio::co_spawn(executor, serving.run(),
                   [session = std::move(session)](std::exception_ptr fault, error_code ec) {
                       report_end(fault, ec);
                   });
}

}  // namespace vorn_browser_ui
