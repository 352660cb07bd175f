/*
 * Starts real server processes and reads from their logs which connection loop the workers run on.
 * Each test goes through log_of_a_short_run, which takes one server from start through a /health
 * answer to its stop, and then looks in the returned log for the line workers_line builds. One
 * test takes its expectation from the environment the suite runs in; the parameterised one sets
 * VORN_IO_BACKEND and the io_uring refusal itself, case by case.
 */
#include "served_test.hpp"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace vorn_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Starts the server, has it answer once, stops it and returns what it logged.
std::string log_of_a_short_run(ServerProcess& server) {
    // An empty log comes back when the start fails, so the caller's match fails too, next to the
    // failure recorded here with the server's stderr.
    if (!server.wait_until_ready()) {
        ADD_FAILURE() << "the server did not start: " << server.stderr_text();
        return {};
    }
    auto answer = fetch(server.socket_path(), "/health");
    EXPECT_TRUE(answer && answer->status == 200) << "no answer to /health";
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
    // Read after the stop, so that what the server logs up to its exit is included.
    return server_log(server);
}

// The tab before and the newline after pin the whole message: workers_line("epoll") does not match
// a record that goes on with " (io_uring refused: ...)".
std::string workers_line(const std::string& loop) {
    return "\tUI connection workers on " + loop + "\n";
}

// `make check-epoll` runs every suite again with VORN_IO_BACKEND=epoll: were the variable
// ignored, that run would test the io_uring loops a second time.
TEST(ConnectionLoop, TheSuiteRunsOnTheLoopItsEnvironmentAsksFor) {
    const char* asked = std::getenv("VORN_IO_BACKEND");
    // Any value but exactly "epoll", and no value at all, expects io_uring, so such a run needs a
    // kernel that permits it.
    const std::string loop =
        asked != nullptr && std::string{asked} == "epoll" ? "epoll" : "io_uring";
    ServerProcess server;
    EXPECT_THAT(log_of_a_short_run(server), HasSubstr(workers_line(loop)));
}

struct LoopCase {
    const char* name;
    std::optional<std::string> asked;  // VORN_IO_BACKEND; nullopt leaves it unset
    bool io_uring_refused;             // io_uring_setup fails with EPERM
    std::string loop;                  // as the start record names it
    std::optional<std::string> warning;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectionLoopChoice : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ConnectionLoopChoice, IsNamedInTheStartRecordAndServes) {
    const LoopCase& c = GetParam();
    ServerProcess server{{{"VORN_IO_BACKEND", c.asked}},
                         {.descriptors = std::nullopt, .refuse_io_uring = c.io_uring_refused}};
    const std::string log = log_of_a_short_run(server);
    EXPECT_THAT(log, HasSubstr(workers_line(c.loop)));
    if (c.warning) {
        EXPECT_THAT(log, HasSubstr("\t" + *c.warning + "\n"));
    } else {
        // Without a warning the variable's name may stand nowhere in the log, which catches a
        // warning in other words as well.
        EXPECT_THAT(log, Not(HasSubstr("VORN_IO_BACKEND")));
    }
}

const std::string refused = "epoll (io_uring refused: Operation not permitted)";

std::string unknown_value(const std::string& value, const std::string& loop) {
    return "VORN_IO_BACKEND=\"" + value +
           "\" names no connection loop (epoll or io_uring); the workers run on " + loop;
}

// The first field becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. Where io_uring is refused, the start record gives the reason only if
// epoll was not asked for; the warning for "bogus" there ends in plain epoll.
INSTANTIATE_TEST_SUITE_P(
    Values, ConnectionLoopChoice,
    ::testing::Values(
        LoopCase{"unset", std::nullopt, false, "io_uring", std::nullopt},
        LoopCase{"empty", "", false, "io_uring", std::nullopt},
        LoopCase{"io_uring", "io_uring", false, "io_uring", std::nullopt},
        LoopCase{"epoll", "epoll", false, "epoll", std::nullopt},
        LoopCase{"unknown", "bogus", false, "io_uring", unknown_value("bogus", "io_uring")},
        LoopCase{"wrong_case", "EPOLL", false, "io_uring", unknown_value("EPOLL", "io_uring")},
        LoopCase{"refused", std::nullopt, true, refused, std::nullopt},
        LoopCase{"epoll_where_refused", "epoll", true, "epoll", std::nullopt},
        LoopCase{"unknown_where_refused", "bogus", true, refused, unknown_value("bogus", "epoll")}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace vorn_test
