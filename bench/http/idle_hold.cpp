#include "idle_hold.hpp"

#include "response_parser.hpp"
#include "unix_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace vorn_loadgen {

namespace {

std::expected<void, std::string> one_exchange(int fd, const std::string& request, bool bodiless) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return std::unexpected(std::string{"send: "} + std::strerror(errno));
    }
    ResponseParser parser{bodiless};
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            return std::unexpected(std::string{"connection closed before the answer"});
        }
        std::size_t used = 0;
        switch (parser.feed({buffer.data(), static_cast<std::size_t>(got)}, used)) {
            case ResponseParser::Result::NeedMore:
                continue;
            case ResponseParser::Result::Error:
                return std::unexpected(parser.error());
            case ResponseParser::Result::Complete:
                if (parser.response().status / 100 != 2) {
                    return std::unexpected("status " + std::to_string(parser.response().status));
                }
                return {};
        }
    }
}

void wait_for_stop(double secs) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const auto whole = static_cast<std::time_t>(secs);
    timespec timeout{whole, static_cast<long>((secs - static_cast<double>(whole)) * 1e9)};
    while (sigtimedwait(&stops, nullptr, &timeout) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<void, std::string> hold_idle_connections(const LoadOptions& options) {
    const std::string request = options.request_bytes();
    std::vector<Fd> held;
    held.reserve(static_cast<std::size_t>(options.connections));
    for (int i = 0; i < options.connections; ++i) {
        auto fd = connect_unix(options.socket_path);
        if (!fd) {
            return std::unexpected("connection " + std::to_string(i + 1) + ": " + fd.error());
        }
        if (auto answered = one_exchange(fd->get(), request, options.bodiless_answers());
            !answered) {
            return std::unexpected("connection " + std::to_string(i + 1) + ": " + answered.error());
        }
        held.push_back(std::move(*fd));
    }
    std::printf("ready connections=%zu\n", held.size());
    std::fflush(stdout);
    wait_for_stop(*options.hold_secs);
    return {};
}

}  // namespace vorn_loadgen
