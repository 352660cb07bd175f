#include "raw_exchange.hpp"

#include "unix_client.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace vorn_reliability {

Exchange send_and_read_all(const std::filesystem::path& socket_path, const std::string& bytes,
                           std::chrono::milliseconds timeout) {
    vorn_test::UnixClient client{socket_path, timeout};
    try {
        client.send(bytes);
    } catch (const std::exception&) {
        // The server closed after refusing the request; its answer is still readable.
    }
    client.shutdown_write();
    Exchange result;
    std::array<char, 65536> chunk{};
    for (;;) {
        ssize_t n = ::recv(client.fd(), chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            result.received.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        // A reset after the answer is a close too: the server dropped bytes it never read.
        result.closed = n == 0 || errno == ECONNRESET;
        return result;
    }
}

}  // namespace vorn_reliability
