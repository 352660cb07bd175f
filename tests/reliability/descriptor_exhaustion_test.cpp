#include "process_metrics.hpp"
#include "sanitizer_build.hpp"
#include "served_test.hpp"
#include "server_process.hpp"
#include "unix_client.hpp"

#include <sys/resource.h>

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace vorn_reliability {
namespace {

using namespace std::chrono_literals;
using vorn_test::UnixClient;

// Whether the server's daily log file exists within a few seconds.
bool wait_for_log_file(const vorn_test::ServerProcess& server) {
    const auto dir = vorn_test::server_log_dir(server);
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::error_code ec;
        if (std::filesystem::directory_iterator{dir, ec} != std::filesystem::directory_iterator{}) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Descriptors the server may open for connections beyond those it holds when idle (one event
// set or ring per worker thread, and the like, which grow with the machine's processors).
constexpr rlim_t connection_descriptors = 30;
constexpr std::size_t client_count = 120;

std::size_t count_lines_with(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Whether the server comes to hold at least this many descriptors within a few seconds.
testing::AssertionResult reaches_descriptors(const vorn_test::ServerProcess& server,
                                             std::size_t wanted) {
    std::size_t held = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        held = open_descriptors(server.pid());
        if (held >= wanted) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure()
           << "the server holds " << held << " descriptors, not " << wanted;
}

// Waits until the server has either ended (its status) or come as far as its accept loop
// (nullopt): its stop listeners are then installed, so a SIGTERM takes the clean way out.
std::optional<int> start_outcome(vorn_test::ServerProcess& server) {
    for (;;) {
        if (auto status = server.wait_exit(0ms)) {
            return status;
        }
        if (catches_signal(server.pid(), SIGTERM)) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(2ms);
    }
}

testing::AssertionResult answers_health(UnixClient& client) {
    try {
        client.send(vorn_test::get_request("/health"));
    } catch (const std::exception& error) {
        return testing::AssertionFailure() << error.what();
    }
    auto response = client.read_response();
    if (!response) {
        return testing::AssertionFailure() << "no answer to /health";
    }
    if (response->status != 200) {
        return testing::AssertionFailure() << "/health answered " << response->status;
    }
    return testing::AssertionSuccess();
}

// More clients than the server has descriptors: the kernel queues the surplus, the server
// reports its failing accepts, keeps serving what it holds, and takes the queue once
// descriptors free up.
TEST(DescriptorExhaustion, ServesWhatItHoldsAndAcceptsAgainOnceFreed) {
    if (type_checks_need_descriptors) {
        GTEST_SKIP() << "UBSan's type checks in the server need free descriptors";
    }
    // The limit is set at the start: an accept that io_uring keeps armed takes the limit in
    // force when it was armed, and would not see one lowered later.
    rlim_t idle_descriptors = 0;
    {
        vorn_test::ServerProcess probe;
        ASSERT_TRUE(probe.wait_until_ready()) << probe.stderr_text();
        ASSERT_EQ(
            vorn_test::request_once(probe.socket_path(), vorn_test::get_request("/health"))->status,
            200);
        // Once the probe's own connection is closed on the server's side too.
        std::this_thread::sleep_for(200ms);
        idle_descriptors = open_descriptors(probe.pid());
        ASSERT_EQ(probe.stop(SIGTERM), 0);
    }
    const rlim_t server_descriptor_limit = idle_descriptors + connection_descriptors;
    vorn_test::ServerProcess server{{}, {.descriptors = server_descriptor_limit}};
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    // The logger's writer opens its file with the first record it writes, and keeps it open;
    // under a slow build it may not have got that far yet, and once the clients below have
    // taken every descriptor it could not open it to record the accept errors.
    ASSERT_TRUE(wait_for_log_file(server)) << server.stderr_text();

    std::deque<UnixClient> clients;
    for (std::size_t i = 0; i < client_count; ++i) {
        clients.emplace_back(server.socket_path(), 3s);
    }
    // The accept loop takes what it can and runs into the limit.
    ASSERT_TRUE(reaches_descriptors(server, server_descriptor_limit - 1));

    const double cpu_before = cpu_seconds(server.pid()).value();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const double cpu_used = cpu_seconds(server.pid()).value() - cpu_before;
    const double interval =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "descriptor exhaustion: limit %zu, %zu clients; server CPU %.1f %% of one core "
        "over %.2f s while out of descriptors\n",
        static_cast<std::size_t>(server_descriptor_limit), client_count,
        100.0 * cpu_used / interval, interval);
    RecordProperty("cpu_percent_while_exhausted", static_cast<int>(100.0 * cpu_used / interval));
    // A loop that retried at once would hold a whole core; the margin below that is wide
    // because a loaded two-core machine stretches everything else the server does meanwhile.
    EXPECT_LT(cpu_used / interval, 0.6);

    // Accepts are first come, first served: the first clients are the ones the server holds.
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_TRUE(answers_health(clients[i])) << "held client " << i;
    }

    // Free most descriptors: the queued clients, the last included, are accepted and served
    // (the twenty left fit in what the closed ones give back).
    for (int closed = 0; closed < 100; ++closed) {
        clients.pop_front();
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_TRUE(answers_health(clients[i])) << "queued client " << i + 100;
    }

    ASSERT_EQ(server.stop(SIGTERM), 0);
    std::string log = vorn_test::server_log(server);
    std::size_t accept_errors = count_lines_with(log, "UI accept error: Too many open files\n");
    std::printf("descriptor exhaustion: %zu \"UI accept error\" lines\n", accept_errors);
    EXPECT_GE(accept_errors, 1u) << "limit " << server_descriptor_limit << ", idle probe "
                                 << idle_descriptors << "\n"
                                 << server.stderr_text() << "\n"
                                 << log;
    // Bounded by the pause between failed accepts, well inside the logger's burst of 200.
    EXPECT_LE(accept_errors, 200u);
}

// Started with almost no descriptors, the server fails wherever it runs out first: every
// such failure ends the run with a status and a line, never by a signal, and a failure to set
// up the connection workers leaves no socket file behind.
TEST(DescriptorExhaustion, StartWithTooFewDescriptorsEndsWithAStatusNeverASignal) {
    if (type_checks_need_descriptors) {
        GTEST_SKIP() << "UBSan's type checks in the server need free descriptors";
    }
    for (rlim_t limit = 4; limit <= 16; ++limit) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        vorn_test::ServerProcess server{{}, {.descriptors = limit}};
        std::optional<int> status = start_outcome(server);
        if (!status) {
            // It started (perhaps unable to accept): then it also stops as usual.
            EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
            continue;
        }
        EXPECT_THAT(*status, ::testing::AnyOf(1, 101)) << server.stderr_text();
        if (*status == 1) {
            EXPECT_THAT(server.stderr_text(), ::testing::HasSubstr("UI server error: "));
            EXPECT_FALSE(std::filesystem::exists(server.socket_path()));
        }
    }
    vorn_test::ServerProcess server{{}, {.descriptors = 10}};
    EXPECT_EQ(server.wait_exit(), 1) << server.stderr_text();
    EXPECT_THAT(server.stderr_text(), ::testing::HasSubstr("UI server error: "));
    EXPECT_FALSE(std::filesystem::exists(server.socket_path()));
}

}  // namespace
}  // namespace vorn_reliability
