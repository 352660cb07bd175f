/*
 * A blocking HTTP client over a Unix-domain stream socket. Requests go out as raw bytes; replies
 * are collected in buffer_ by fill() and cut off its front by read_response(), so bytes received
 * beyond one response wait there for the next call. Failures to connect or send throw, while a
 * reply that does not arrive in full gives nullopt.
 */
#include "unix_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vorn_test {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Expects the head without its closing blank line. "HTTP/1.1 200 OK" gives version "HTTP/1.1",
// status 200 and reason "OK"; a status line with no space gives nullopt, while a status that is no
// number makes std::stoi throw.
std::optional<HttpResponse> parse_head(const std::string& head) {
    HttpResponse response;
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    auto first_space = status_line.find(' ');
    if (first_space == std::string::npos) return std::nullopt;
    response.version = status_line.substr(0, first_space);
    auto second_space = status_line.find(' ', first_space + 1);
    response.status = std::stoi(status_line.substr(first_space + 1, 3));
    if (second_space != std::string::npos) response.reason = status_line.substr(second_space + 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // The last field has no CRLF, because the caller cut the head off before it.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        // Only the first colon separates, so a time such as 08:49:37 stays whole in the value.
        // Lines without a colon are skipped.
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            response.headers.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        pos = end + 2;
    }
    return response;
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        // Stored names are already lower case, so only the requested one is converted. The first
        // match wins.
        if (key == lower(name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> HttpResponse::header_values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (key == lower(name)) values.push_back(value);
    }
    return values;
}

UnixClient::UnixClient(const std::filesystem::path& socket_path, std::chrono::milliseconds timeout) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error{"socket: " + std::string{std::strerror(errno)}};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    // Equality is refused too, since the terminating NUL copied below needs a byte.
    if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error{"socket path too long"};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first because close() may overwrite errno. The descriptor is closed by hand, as a
        // throwing constructor never reaches the destructor.
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error{"connect " + path + ": " + std::strerror(error)};
    }
    // 1500 ms becomes 1 s and 500000 µs. The limit applies to each recv, not to a whole response,
    // and zero means waiting without limit.
    timeval tv{};
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

UnixClient::~UnixClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the socket. Unread bytes
// move along with it.
UnixClient::UnixClient(UnixClient&& other) noexcept
    : fd_{std::exchange(other.fd_, -1)}, buffer_{std::move(other.buffer_)} {}

void UnixClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // vanished peer into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error{"send: " + std::string{std::strerror(errno)}};
        sent += static_cast<std::size_t>(n);
    }
}

bool UnixClient::fill() {
    char chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream, time-out and errors all give false alike.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// Set head for an answer to a HEAD request: its content-length describes a body that is not sent,
// and waiting for it would run into the time-out.
std::optional<HttpResponse> UnixClient::read_response(bool head) {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    auto response = parse_head(buffer_.substr(0, head_end));
    if (!response) return std::nullopt;
    // Drops the blank line's four bytes too, so the body starts at the front of buffer_.
    buffer_.erase(0, head_end + 4);
    std::size_t length = 0;
    if (auto value = response->header("content-length"); value && !head) length = std::stoul(*value);
    while (buffer_.size() < length) {
        if (!fill()) return std::nullopt;
    }
    response->body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
}

// Returns what earlier reads left over plus everything still arriving; a time-out ends it just as
// a close does.
std::string UnixClient::read_until_close() {
    while (fill()) {
    }
    return std::exchange(buffer_, {});
}

bool UnixClient::closed_by_peer() {
    char byte;
    for (;;) {
        // MSG_PEEK leaves the byte for later reads. Pending data counts as not closed, and so does
        // a time-out, which shows up as EAGAIN.
        ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// The peer sees the end of the input while its reply can still be read.
void UnixClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

std::optional<HttpResponse> request_once(const std::filesystem::path& socket_path,
                                         const std::string& raw_request, bool head) {
    UnixClient client{socket_path};
    client.send(raw_request);
    return client.read_response(head);
}

// Pass header lines without CRLF; each gets one here, and the final CRLF ends the head.
std::string get_request(const std::string& target, const std::vector<std::string>& headers,
                        const std::string& method) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& line : headers) request += line + "\r\n";
    return request + "\r\n";
}

}  // namespace vorn_test
