#include "io/zero_copy_send.hpp"

#include "io/refusal.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace vorn_browser_ui {

namespace {

std::unexpected<std::error_code> failure(int error) {
    return std::unexpected{std::error_code{error, std::system_category()}};
}

ssize_t map_into_pipe(int pipe_fd, std::string_view bytes) {
    // vmsplice only reads the pages; its iovec is not const-qualified.
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    return ::vmsplice(pipe_fd, &piece, 1, SPLICE_F_NONBLOCK);
}

}  // namespace

ZeroCopySend::ZeroCopySend(std::string_view head, std::string_view sealed_body, Pipe pipe)
    : head_{head}, body_{sealed_body}, pipe_{std::move(pipe)} {}

std::expected<SendProgress, std::error_code> ZeroCopySend::pump(int socket_fd) {
    using State = SendProgress::State;
    while (sent_ < size()) {
        // Filled only once empty: topping up a partly drained pipe would cost a call per round
        // for a few pages.
        if (pipe_.empty()) {
            auto filled = fill();
            if (!filled) {
                return std::unexpected{filled.error()};
            }
            if (*filled == Step::refused) {
                return SendProgress{State::unsupported, sent_};
            }
        }
        auto drained = drain(socket_fd);
        if (!drained) {
            return std::unexpected{drained.error()};
        }
        if (*drained == Step::socket_full) {
            return SendProgress{State::would_block, sent_};
        }
        if (*drained == Step::refused) {
            return SendProgress{State::unsupported, sent_};
        }
    }
    return SendProgress{State::done, sent_};
}

std::array<std::string_view, 2> ZeroCopySend::rest() const {
    if (sent_ < head_.size()) {
        return {head_.substr(sent_), body_};
    }
    return {std::string_view{}, body_.substr(sent_ - head_.size())};
}

// The head is copied into the pipe, the body's pages are mapped into it; a short count means the
// pipe is full.
std::expected<ZeroCopySend::Step, std::error_code> ZeroCopySend::fill() {
    while (queued_ < size()) {
        const bool in_head = queued_ < head_.size();
        const std::string_view piece =
            in_head ? head_.substr(queued_) : body_.substr(queued_ - head_.size());
        const ssize_t put = in_head ? ::write(pipe_.write_end(), piece.data(), piece.size())
                                    : map_into_pipe(pipe_.write_end(), piece);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return after_failure(errno, Step::pipe_full);
        }
        queued_ += static_cast<std::size_t>(put);
        pipe_.filled(static_cast<std::size_t>(put));
        if (static_cast<std::size_t>(put) < piece.size()) {
            return Step::pipe_full;
        }
    }
    return Step::moved;
}

std::expected<ZeroCopySend::Step, std::error_code> ZeroCopySend::drain(int socket_fd) {
    for (;;) {
        const ssize_t moved = ::splice(pipe_.read_end(), nullptr, socket_fd, nullptr, pipe_.held(),
                                       SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
        if (moved > 0) {
            sent_ += static_cast<std::size_t>(moved);
            pipe_.drained(static_cast<std::size_t>(moved));
            return Step::moved;
        }
        if (moved == 0) {  // a pipe with bytes in it and a socket that takes none: never seen
            return failure(EIO);
        }
        if (errno != EINTR) {
            return after_failure(errno, Step::socket_full);
        }
    }
}

// EAGAIN: the pipe or the socket is full, whichever the call writes to.
std::expected<ZeroCopySend::Step, std::error_code> ZeroCopySend::after_failure(int error,
                                                                               Step when_full) {
    if (error == EAGAIN) {
        return when_full;
    }
    if (is_refusal(error)) {
        return Step::refused;
    }
    return failure(error);
}

}  // namespace vorn_browser_ui
