#pragma once

#include "io/pipe.hpp"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace vorn_browser_ui {

// Where a zero-copy send stands after a pump.
struct SendProgress {
    enum class State {
        // The whole message has reached the socket; the pipe is empty.
        done,
        // The socket is full: wait until it is writable, then pump again.
        would_block,
        // The kernel refuses to splice here (the descriptor is no socket that takes spliced pages,
        // or a system-call filter forbids the calls): send rest() the ordinary way. What is still
        // in the pipe is not sent and does not count in `sent`.
        unsupported,
    };
    State state;
    // Bytes of the message (head, then body) that the socket has taken so far, in total.
    std::size_t sent;
};

// Sends one response, a head and a body, to a non-blocking stream socket without copying the
// body: its pages are mapped into a pipe (vmsplice) and moved from there into the socket (splice),
// so the socket's buffers refer to the body's own pages. The head, small and short-lived, is
// copied into the pipe in front of it, or mapped in with the body where a lasting copy of it is
// given.
//
// The body must never change and must stay mapped for as long as the process runs (a socket may
// hold its pages until the peer reads them, long after the send): only sealed memory qualifies
// (SealedRegion). The head must stay valid until the send is over, as must the body.
//
// The caller borrows the pipe from a PipePool and gives it back with take_pipe() once pump has
// said done, unsupported or failed. The process must ignore SIGPIPE (see PipePool).
class ZeroCopySend {
  public:
    // lasting_head, where given, holds the head's bytes in memory that nothing writes over
    // (HeadArena): its pages then go into the pipe by reference in the same call as the body's,
    // instead of the head being copied in by a call of its own. It is read by the first fill
    // only; the head itself must stay valid until the send is over, as must the body.
    ZeroCopySend(std::string_view head, std::string_view sealed_body, Pipe pipe,
                 std::optional<std::string_view> lasting_head = std::nullopt);

    // Moves as much as the socket takes now. An error is the connection's end (EPIPE, ECONNRESET
    // and the like); then as after `unsupported`, bytes may be left in the pipe.
    std::expected<SendProgress, std::error_code> pump(int socket_fd);

    std::size_t size() const { return head_.size() + body_.size(); }
    std::size_t sent() const { return sent_; }
    // What the socket has not taken yet, head part first (either may be empty).
    std::array<std::string_view, 2> rest() const;

    // The pipe back for PipePool::release. The send cannot go on without it.
    Pipe take_pipe() && { return std::move(pipe_); }

  private:
    enum class Step { moved, pipe_full, socket_full, refused };

    std::expected<Step, std::error_code> fill();
    ssize_t put_next(std::size_t& wanted);
    std::expected<Step, std::error_code> drain(int socket_fd);
    static std::expected<Step, std::error_code> after_failure(int error, Step when_full);

    std::string_view head_;
    std::string_view body_;
    Pipe pipe_;
    std::optional<std::string_view> lasting_head_;
    // Bytes of the message put into the pipe, and bytes that went on from it into the socket.
    std::size_t queued_ = 0;
    std::size_t sent_ = 0;
};

}  // namespace vorn_browser_ui
