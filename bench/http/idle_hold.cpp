// Holds idle keep-alive connections open for a memory reading: opens CONNECTIONS connections to
// a server's Unix socket, sends one GET /health on each and reads its whole answer, prints
// "ready connections=N" and then keeps them all open and silent for SECONDS (600) or until
// SIGINT/SIGTERM. A load generator cannot do this: it keeps every connection busy.
//
//   vorn_idle_hold SOCKET CONNECTIONS [SECONDS]
#include "health_exchange.hpp"
#include "unix_socket.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorn_bench;

struct HoldOptions {
    std::string socket_path;
    int connections = 0;
    int hold_secs = 600;
};

bool parse_positive(std::string_view text, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && value > 0;
}

std::expected<HoldOptions, std::string> parse_hold_options(int argc, char** argv) {
    HoldOptions options;
    if (argc < 3 || argc > 4 || !parse_positive(argv[2], options.connections) ||
        (argc == 4 && !parse_positive(argv[3], options.hold_secs))) {
        return std::unexpected(std::string{"usage: vorn_idle_hold SOCKET CONNECTIONS [SECONDS]"});
    }
    options.socket_path = argv[1];
    return options;
}

std::expected<std::vector<Fd>, std::string> open_idle_connections(const HoldOptions& options) {
    std::vector<Fd> held;
    held.reserve(static_cast<std::size_t>(options.connections));
    for (int i = 0; i < options.connections; ++i) {
        auto fd = connect_unix(options.socket_path);
        if (!fd) {
            return std::unexpected("connection " + std::to_string(i + 1) + ": " + fd.error());
        }
        if (auto answered = exchange_health(fd->get()); !answered) {
            return std::unexpected("connection " + std::to_string(i + 1) + ": " + answered.error());
        }
        held.push_back(std::move(*fd));
    }
    return held;
}

void wait_for_stop(int secs) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const timespec timeout{static_cast<std::time_t>(secs), 0};
    while (sigtimedwait(&stops, nullptr, &timeout) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_hold_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    auto held = open_idle_connections(*options);
    if (!held) {
        std::fprintf(stderr, "vorn_idle_hold: %s\n", held.error().c_str());
        return 1;
    }
    std::printf("ready connections=%zu\n", held->size());
    std::fflush(stdout);
    wait_for_stop(options->hold_secs);
    return 0;
}
