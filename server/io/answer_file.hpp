#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

namespace vorn_browser_ui {

// One complete answer, head and body, in a memory file that is sealed against every change once
// written. sendfile moves its bytes into a socket by reference to the file's pages, without the
// copy that a send makes: a socket may still hold those pages after the file is closed, and they
// stay the answer's bytes, since nothing can write the file again.
//
// Sending this way raises SIGPIPE at a peer that has gone (sendfile cannot pass MSG_NOSIGNAL):
// only for a process that ignores SIGPIPE (see sigpipe_ignored).
class AnswerFile {
  public:
    // Fails (and keeps nothing) when the file cannot be made, filled or sealed.
    static std::expected<AnswerFile, std::error_code> write(std::string_view head,
                                                            std::string_view body);

    AnswerFile(AnswerFile&& other) noexcept;
    AnswerFile& operator=(AnswerFile&& other) noexcept;
    AnswerFile(const AnswerFile&) = delete;
    AnswerFile& operator=(const AnswerFile&) = delete;
    ~AnswerFile();

    std::size_t size() const { return size_; }

    // Moves the bytes from `offset` on into a non-blocking socket, as many as it takes now: 0
    // when it is full. An error is either a refusal (is_refusal: send the ordinary way) or the
    // connection's end.
    std::expected<std::size_t, std::error_code> send_from(int socket_fd, std::size_t offset) const;

  private:
    AnswerFile(int fd, std::size_t size) : fd_{fd}, size_{size} {}
    void close_file() noexcept;

    int fd_ = -1;
    std::size_t size_ = 0;
};

// Whether a failed send_from means that this descriptor or this process cannot send from a
// file (see io/refusal.hpp), rather than that the connection failed.
bool is_refusal(const std::error_code& error);

}  // namespace vorn_browser_ui
