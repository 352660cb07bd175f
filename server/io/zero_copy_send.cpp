#include "io/zero_copy_send.hpp"

#include "io/refusal.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vorn_browser_ui {

namespace {

std::unexpected<std::error_code> failure(int error) {
    return std::unexpected{std::error_code{error, std::system_category()}};
}

template <std::size_t Count>
ssize_t map_into_pipe(int pipe_fd, const std::array<std::string_view, Count>& pieces) {
    std::array<iovec, Count> vectors{};
    for (std::size_t i = 0; i < Count; ++i) {
        // vmsplice only reads the pages; its iovec is not const-qualified.
        vectors[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
    }
    return ::vmsplice(pipe_fd, vectors.data(), vectors.size(), SPLICE_F_NONBLOCK);
}

}  // namespace

ZeroCopySend::ZeroCopySend(std::string_view head, std::string_view sealed_body, Pipe pipe,
                           std::optional<std::string_view> lasting_head)
    : head_{head}, body_{sealed_body}, pipe_{std::move(pipe)}, lasting_head_{lasting_head} {}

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
        std::size_t wanted = 0;
        const ssize_t put = put_next(wanted);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return after_failure(errno, Step::pipe_full);
        }
        queued_ += static_cast<std::size_t>(put);
        pipe_.filled(static_cast<std::size_t>(put));
        if (static_cast<std::size_t>(put) < wanted) {
            return Step::pipe_full;
        }
    }
    return Step::moved;
}

// One call that puts the next bytes into the pipe, and in `wanted` how many it tried: while the
// pipe holds none of the message and the head has a lasting copy, head and body by reference;
// else the rest of the head by copy (a lasting copy is read once, so that is the rest of a head
// cut short), or the rest of the body by reference.
ssize_t ZeroCopySend::put_next(std::size_t& wanted) {
    if (queued_ == 0 && lasting_head_) {
        const std::array<std::string_view, 2> message{*lasting_head_, body_};
        lasting_head_.reset();
        wanted = size();
        return map_into_pipe(pipe_.write_end(), message);
    }
    if (queued_ < head_.size()) {
        const std::string_view rest = head_.substr(queued_);
        wanted = rest.size();
        return ::write(pipe_.write_end(), rest.data(), rest.size());
    }
    const std::string_view rest = body_.substr(queued_ - head_.size());
    wanted = rest.size();
    return map_into_pipe(pipe_.write_end(), std::array{rest});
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
