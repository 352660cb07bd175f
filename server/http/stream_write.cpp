#include "http/stream_write.hpp"

#include "io/zero_copy_send.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <limits>
#include <tuple>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Stream = asio::local::stream_protocol::socket;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Hands the socket as much of the answer as it takes in each call. Asio's default stops each
// call at 64 KiB, which cut the 232 KB stylesheet into four system calls.
std::size_t whole_answer(const error_code& ec, std::size_t) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// Pumps until the send is over, waiting for room whenever the socket is full.
asio::awaitable<std::expected<SendProgress::State, std::error_code>> pump_to_end(
    Stream& stream, ZeroCopySend& send) {
    for (;;) {
        auto progress = send.pump(stream.native_handle());
        if (!progress)
            co_return std::unexpected{progress.error()};
        if (progress->state != SendProgress::State::would_block)
            co_return progress->state;
        auto [ec] = co_await stream.async_wait(asio::socket_base::wait_write, as_result);
        if (ec)
            co_return std::unexpected{std::error_code{ec}};
    }
}

// Gives the pipe back however the send ends, also when the connection is dropped mid-wait.
class PipeReturn {
  public:
    PipeReturn(SharedPipePool& pipes, ZeroCopySend& send) : pipes_{pipes}, send_{send} {}
    PipeReturn(const PipeReturn&) = delete;
    PipeReturn& operator=(const PipeReturn&) = delete;
    ~PipeReturn() { pipes_.release(std::move(send_).take_pipe()); }

  private:
    SharedPipePool& pipes_;
    ZeroCopySend& send_;
};

}  // namespace

// Tried at once, for the same reason as the session's reads: an asynchronous write that could
// complete at once still goes once round the event loop.
asio::awaitable<error_code> write_plainly(Stream& stream, std::array<std::string_view, 2> pieces) {
    std::array<asio::const_buffer, 2> buffers{asio::buffer(pieces[0]), asio::buffer(pieces[1])};
    error_code ec;
    std::size_t written = asio::write(stream, buffers, whole_answer, ec);
    if (ec != asio::error::would_block)
        co_return ec;
    boost::beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest{buffers};
    rest.consume(written);
    auto [write_error, bytes] = co_await asio::async_write(stream, rest, whole_answer, as_result);
    co_return write_error;
}

asio::awaitable<error_code> write_zero_copy(Stream& stream, std::string_view head,
                                            std::string_view sealed_body,
                                            std::shared_ptr<SharedPipePool> pipes) {
    std::optional<Pipe> pipe = pipes->acquire();
    if (!pipe)
        co_return co_await write_plainly(stream, {head, sealed_body});
    ZeroCopySend send{head, sealed_body, std::move(*pipe)};
    std::expected<SendProgress::State, std::error_code> end;
    {
        PipeReturn pipe_return{*pipes, send};
        end = co_await pump_to_end(stream, send);
    }
    if (!end)
        co_return error_code{end.error()};
    if (*end == SendProgress::State::unsupported)
        co_return co_await write_plainly(stream, send.rest());
    co_return error_code{};
}

}  // namespace vorn_browser_ui
