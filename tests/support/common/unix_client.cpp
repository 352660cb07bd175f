/*
 * Talks to a server over a Unix-domain socket and turns the bytes it sends back into framed
 * responses. Received bytes collect in one buffer, which outlives a single read: framing takes one
 * response off its front and leaves the rest for the next call. The free functions build a
 * request, open a client for it, send it and read one answer.
 */
#include "unix_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vorn_test {

UnixClient::UnixClient(const std::filesystem::path& socket_path,
                       std::chrono::milliseconds timeout) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error{"socket: " + std::string{std::strerror(errno)}};
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    // The terminating zero needs a place too: with a 108-byte sun_path, 107 characters fit and 108
    // do not.
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error{"socket path too long"};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first, since close may overwrite errno. The destructor does not run when a
        // constructor throws, so the descriptor is closed here.
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error{"connect " + path + ": " + std::strerror(error)};
    }
    timeval tv{};
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

UnixClient::~UnixClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The source is left with -1, so its destructor does not close the descriptor now owned here;
// unread bytes move along.
UnixClient::UnixClient(UnixClient&& other) noexcept
    : fd_{std::exchange(other.fd_, -1)}, buffer_{std::move(other.buffer_)} {}

void UnixClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an error instead of a SIGPIPE that would end the test.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error{"send: " + std::string{std::strerror(errno)}};
        }
        sent += static_cast<std::size_t>(n);
    }
}

UnixClient::Read UnixClient::fill() {
    std::array<char, 65536> chunk{};
    for (;;) {
        ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            buffer_.append(chunk.data(), static_cast<std::size_t>(n));
            return Read::data;
        }
        // The receive time-out ends a read with EAGAIN; a reset is the server's close too
        // (it dropped bytes it never read).
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Read::timed_out : Read::closed;
    }
}

std::optional<HttpResponse> UnixClient::read_response(bool head) {
    // The first pass tries the buffer without reading, as an earlier read may have brought this
    // response already. Once fill() brings no data, one last pass runs with ended set, which
    // completes a body that runs to the end of the stream.
    for (bool ended = false;; ended = fill() != Read::data) {
        auto frame = frame_response(buffer_, !head, ended);
        if (frame) {
            buffer_.erase(0, frame->size);
            return std::move(frame->response);
        }
        if (ended || !frame.error().incomplete) {
            fault_ = frame.error().what;
            if (ended) {
                fault_ += " (the connection ended or timed out)";
            }
            return std::nullopt;
        }
    }
}

// The result starts with whatever earlier reads left in the buffer, and the buffer is empty
// afterwards.
UnixClient::Rest UnixClient::read_to_end() {
    Read last = Read::data;
    while (last == Read::data) {
        last = fill();
    }
    return Rest{std::exchange(buffer_, {}), last == Read::closed};
}

void UnixClient::shutdown_write() {
    ::shutdown(fd_, SHUT_WR);
}

std::optional<HttpResponse> request_once(const std::filesystem::path& socket_path,
                                         const std::string& raw_request, bool head) {
    // A failed connect or send throws; nullopt only means that no response could be read.
    UnixClient client{socket_path};
    client.send(raw_request);
    return client.read_response(head);
}

std::optional<HttpResponse> fetch(const std::filesystem::path& socket_path,
                                  const std::string& target,
                                  const std::vector<std::string>& headers,
                                  const std::string& method) {
    return request_once(socket_path, get_request(target, headers, method), method == "HEAD");
}

std::string get_request(const std::string& target, const std::vector<std::string>& headers,
                        const std::string& method) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& line : headers) {
        // Header lines come without a line break; the blank line that ends the head is added last.
        request += line + "\r\n";
    }
    return request + "\r\n";
}

}  // namespace vorn_test
