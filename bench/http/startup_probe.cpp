// Measures how long a server takes from exec to serving: spawns it, polls its Unix socket until
// a connect succeeds ("accepting") and until a GET /health is answered ("serving"), stops it
// with SIGTERM, and repeats. Prints the median, p90, minimum and maximum of both.
//
//   vorn_startup_probe RUNS SOCKET PROGRAM [ARGS...]
#include "health_exchange.hpp"
#include "monotonic_clock.hpp"
#include "unix_socket.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace vorn_bench;

constexpr std::int64_t give_up_nanos = 10'000'000'000;
constexpr useconds_t poll_pause_us = 20;

// Both times count from just before the spawn, so serving_ms includes accepting_ms.
struct StartTimes {
    double accepting_ms;
    double serving_ms;
};

double millis_since(std::int64_t start) {
    return static_cast<double>(monotonic_nanos() - start) / 1e6;
}

// Returns -1 on failure. Only stdout is silenced, so the server's messages on stderr stay visible.
// argv[0] is used as a path without a PATH search, and argv must end with a null pointer.
pid_t spawn_quiet(char** argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

std::expected<StartTimes, std::string> measure_once(const std::string& socket, char** argv) {
    ::unlink(socket.c_str());
    const std::int64_t start = monotonic_nanos();
    const pid_t pid = spawn_quiet(argv);
    // Must come before the kill below: a pid of -1 there would signal every process this user may
    // signal.
    if (pid < 0) {
        return std::unexpected(std::string{"cannot start "} + argv[0]);
    }
    // The timeout is the preset result, kept if the loop runs out without a connection.
    std::expected<StartTimes, std::string> times =
        std::unexpected(std::string{"no answer on "} + socket + " within 10 s");
    while (monotonic_nanos() - start < give_up_nanos) {
        if (auto fd = connect_unix(socket)) {
            // Taken before the exchange, so the request's own time counts only towards serving.
            const double accepting = millis_since(start);
            if (auto answered = exchange_health(fd->get()); answered) {
                times = StartTimes{accepting, millis_since(start)};
            } else {
                times = std::unexpected("GET /health: " + answered.error());
            }
            // The first successful connect decides the run; a failed health exchange is not
            // retried. Leaving this scope also closes the connection before SIGTERM is sent.
            break;
        }
        // A match means the child has been reaped, so its pid may be reused and must not be
        // signalled; hence the direct return.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return std::unexpected(std::string{"the server exited during start-up"});
        }
        ::usleep(poll_pause_us);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return times;
}

void print_spread(const char* what, std::vector<double> values) {
    std::ranges::sort(values);
    const auto at = [&](double q) {
        // Rounds the rank down: with 10 values the median is index 4 (from 4.5) and p90 is index 8
        // (from 8.1). The list must not be empty, which main ensures by requiring at least one
        // run.
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    std::printf("%-10s median %.2f ms  p90 %.2f ms  min %.2f ms  max %.2f ms\n", what, at(0.5),
                at(0.9), values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so that case ends in the usage message too.
    const int runs = argc > 3 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fputs("usage: vorn_startup_probe RUNS SOCKET PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const std::string socket = argv[2];
    std::vector<double> accepting;
    std::vector<double> serving;
    for (int run = 0; run < runs; ++run) {
        // The tail of main's argv keeps its closing null pointer, as the spawn needs.
        auto times = measure_once(socket, argv + 3);
        if (!times) {
            std::fprintf(stderr, "vorn_startup_probe: run %d: %s\n", run + 1,
                         times.error().c_str());
            return 1;
        }
        accepting.push_back(times->accepting_ms);
        serving.push_back(times->serving_ms);
    }
    std::printf("%d starts of %s\n", runs, argv[3]);
    print_spread("accepting", accepting);
    print_spread("serving", serving);
    return 0;
}
