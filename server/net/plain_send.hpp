#pragma once

#include "net/pending_output.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <array>

namespace vorn_browser_ui {

// What is left of an answer, as one call hands it to the kernel: one piece as a plain send,
// which spares the kernel copying in and checking a message header and a vector; two pieces (a
// head and a large body) as one sendmsg. The kernel may read it until the send completes, so it
// stays where it is: not copyable.
class PlainSend {
  public:
    PlainSend() = default;
    PlainSend(const PlainSend&) = delete;
    PlainSend& operator=(const PlainSend&) = delete;

    void prepare(const PendingOutput& output) {
        message_ = msghdr{};
        message_.msg_iov = pieces_.data();
        message_.msg_iovlen = output.unsent_pieces(pieces_);
    }
    bool one_piece() const { return message_.msg_iovlen == 1; }
    const iovec& piece() const { return pieces_[0]; }
    const msghdr* message() const { return &message_; }

    // At once, on a non-blocking socket: what send or sendmsg returns.
    ssize_t send_now(int socket_fd) const {
        if (one_piece()) {
            return ::send(socket_fd, piece().iov_base, piece().iov_len, MSG_NOSIGNAL);
        }
        return ::sendmsg(socket_fd, &message_, MSG_NOSIGNAL);
    }

  private:
    std::array<iovec, 2> pieces_{};
    msghdr message_{};
};

}  // namespace vorn_browser_ui
