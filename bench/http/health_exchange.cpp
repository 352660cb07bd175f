/*
 * Performs one HTTP/1.1 health request over an already connected socket and consumes the answer.
 * The exchange sends a fixed request, reads until the blank line that ends the head, checks the
 * status and takes the body length from the head, then reads until that many body bytes are in.
 * One growing buffer is shared by both reading steps, so body bytes that arrive along with the
 * head are not lost. Failures travel back as text in std::expected, and the first one ends the
 * exchange.
 */
#include "health_exchange.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vorn_bench {

namespace {

constexpr std::string_view health_request = "GET /health HTTP/1.1\r\nhost: localhost\r\n\r\n";
constexpr std::string_view end_of_head = "\r\n\r\n";
constexpr std::size_t max_head_bytes = 16 * 1024;

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::ranges::equal(
               text.substr(0, prefix.size()), prefix,
               [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Succeeds when the entire text is one number that fits the type: "15" passes, while "1x", an
// empty text or an overflowing value fails. from_chars skips no leading blanks, so callers trim
// first.
template <typename Number>
bool parse_whole(std::string_view text, Number& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::expected<int, std::string> parse_status_line(std::string_view line) {
    constexpr std::string_view version = "HTTP/1.1 ";
    int status = 0;
    // The size check guarantees three characters after the version, so "HTTP/1.1 200 OK" yields
    // "200" from offset 9.
    if (!line.starts_with(version) || line.size() < version.size() + 3 ||
        !parse_whole(line.substr(version.size(), 3), status)) {
        return std::unexpected("not an HTTP/1.1 status line: " + std::string{line});
    }
    return status;
}

// Reads until the buffer holds at least `wanted` bytes.
std::expected<void, std::string> read_until_size(int fd, std::string& buffer, std::size_t wanted) {
    std::array<char, 64 * 1024> chunk{};
    while (buffer.size() < wanted) {
        // A read may bring more than was asked for; the surplus stays in the buffer. If the buffer
        // is already long enough, no read happens, which matters for an empty body, where another
        // read could block.
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::unexpected(std::string{"connection closed before the answer was complete"});
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return {};
}

std::expected<std::size_t, std::string> read_head(int fd, std::string& buffer) {
    for (;;) {
        if (const auto end = buffer.find(end_of_head); end != std::string::npos) {
            return end;
        }
        // Bounds the memory and time spent on a peer that keeps sending without ever ending its
        // head.
        if (buffer.size() > max_head_bytes) {
            return std::unexpected(std::string{"response head over 16 KiB"});
        }
        // Asking for one byte more than is held forces at least one further read. The next search
        // starts from the beginning, so it finds a terminator that was cut between reads.
        if (auto more = read_until_size(fd, buffer, buffer.size() + 1); !more) {
            return std::unexpected(more.error());
        }
    }
}

// The Content-Length of a response head, status line and blank line excluded.
std::expected<std::size_t, std::string> content_length_of(std::string_view fields) {
    constexpr std::string_view name = "content-length:";
    while (!fields.empty()) {
        // The caller cuts the head before its final blank line, so the last field has no line
        // break; find then returns npos and the minimum takes the rest of the text.
        const auto line_end = std::min(fields.find("\r\n"), fields.size());
        const std::string_view line = fields.substr(0, line_end);
        fields.remove_prefix(std::min(line_end + 2, fields.size()));
        if (!starts_with_no_case(line, name)) {
            continue;
        }
        std::size_t length = 0;
        if (!parse_whole(trim_blanks(line.substr(name.size())), length)) {
            return std::unexpected("bad Content-Length: " + std::string{line});
        }
        return length;
    }
    return std::unexpected(std::string{"the answer has no Content-Length"});
}

// How many body bytes follow the head of a 200 answer, or why the answer is not one.
std::expected<std::size_t, std::string> body_size_of_ok(std::string_view head) {
    const auto status_end = std::min(head.find("\r\n"), head.size());
    auto status = parse_status_line(head.substr(0, status_end));
    if (!status) {
        return std::unexpected(status.error());
    }
    if (*status != 200) {
        return std::unexpected("status " + std::to_string(*status));
    }
    // Clamped because a head with just a status line ends at status_end; substr would throw if
    // started beyond the end.
    return content_length_of(head.substr(std::min(status_end + 2, head.size())));
}

}  // namespace

std::expected<void, std::string> exchange_health(int fd) {
    if (::send(fd, health_request.data(), health_request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(health_request.size())) {
        return std::unexpected(std::string{"send: "} + std::strerror(errno));
    }
    std::string buffer;
    auto head_end = read_head(fd, buffer);
    if (!head_end) {
        return std::unexpected(head_end.error());
    }
    auto body_size = body_size_of_ok(std::string_view{buffer}.substr(0, *head_end));
    if (!body_size) {
        return std::unexpected(body_size.error());
    }
    // The target counts from the start of the buffer: a head ending at offset 67 with a length of
    // 15 needs 67 + 4 + 15 = 86 bytes, including those already read.
    return read_until_size(fd, buffer, *head_end + end_of_head.size() + *body_size);
}

}  // namespace vorn_bench
