#include "served_test.hpp"

#include <unistd.h>

#include <gmock/gmock.h>

#include <csignal>
#include <string>
#include <vector>

namespace vorn_test {
namespace {

using ::testing::HasSubstr;
using Stream = ServerProcess::Stream;

// Where a descriptor of the running server leads ("/dev/null", "pipe:[1234]", a path).
std::string target_of(const ServerProcess& server, int fd) {
    std::error_code ec;
    auto link = "/proc/" + std::to_string(server.pid()) + "/fd/" + std::to_string(fd);
    return std::filesystem::read_symlink(link, ec).string();
}

// A file where the server's log directory under `home` should be: every write of the log
// fails, so the logger reports failures on standard error, the last ones while draining at the
// stop.
void block_the_log_directory(const std::filesystem::path& home) {
    const auto log_dir = home / "vorn/var/logs/vorn_browser_ui";
    std::filesystem::create_directories(log_dir.parent_path());
    write_file(log_dir, "in the way");
}

// However its standard streams are set up, the server starts, serves and stops cleanly, with
// the logger reporting to standard error all the while.
TEST(StandardStreams, NoneOfThemKeepsTheServerFromServingOrStopping) {
    struct Case {
        const char* name;
        Stream out;
        Stream err;
        bool in_closed = false;
    };
    const std::vector<Case> cases{
        {"output and error closed", Stream::closed, Stream::closed},
        {"all three closed", Stream::closed, Stream::closed, true},
        {"output a full pipe that nobody reads", Stream::full_pipe, Stream::file},
        {"output a pipe whose reader has gone", Stream::reader_gone, Stream::file},
        {"error a pipe whose reader has gone", Stream::file, Stream::reader_gone},
        // The logger's failure reports must not wait for room there, nor keep the stop waiting.
        {"error a full pipe that nobody reads", Stream::file, Stream::full_pipe},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir home;
        block_the_log_directory(home.path());
        ServerProcess server{
            {{"HOME", home.path().string()}, {"VORN_SOCKET_DIR", (home.path() / "sock").string()}},
            {.descriptors = std::nullopt,
             .out = test.out,
             .err = test.err,
             .in_closed = test.in_closed}};
        ASSERT_TRUE(server.wait_until_ready())
            << "ended with " << server.wait_exit(std::chrono::milliseconds{0}).value_or(-1);
        EXPECT_EQ(request_once(server.socket_path(), get_request("/health"))->status, 200);
        // SIGPIPE would end it here, when the drain's failure is reported on a broken stderr.
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
}

// A stream the server was started without is /dev/null for the whole run. Left closed, its
// number went to the first pipe a connection worker made for sending large files: the logger's
// failure reports on "standard error" went into that pipe and came out in the middle of a
// client's stylesheet. With all three closed, the first /dev/null opened takes 0 whichever
// stream it is meant for, so standard input must be filled too, and first.
TEST(StandardStreams, ClosedOnesAreNotTakenOverByTheServersOwnDescriptors) {
    struct Case {
        const char* name;
        bool in_closed;
        std::vector<int> closed;
    };
    const std::vector<Case> cases{
        {"output and error closed", false, {STDOUT_FILENO, STDERR_FILENO}},
        {"all three closed", true, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ServerProcess server{{},
                             {.descriptors = std::nullopt,
                              .out = Stream::closed,
                              .err = Stream::closed,
                              .in_closed = test.in_closed}};
        ASSERT_TRUE(server.wait_until_ready());
        for (int fd : test.closed) {
            EXPECT_EQ(target_of(server, fd), "/dev/null") << "descriptor " << fd;
        }
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
}

// What the cases above rely on: with the log directory blocked, the logger does write to
// standard error.
TEST(StandardStreams, ABlockedLogDirectoryIsReportedOnStandardError) {
    TempDir home;
    block_the_log_directory(home.path());
    ServerProcess server{
        {{"HOME", home.path().string()}, {"VORN_SOCKET_DIR", (home.path() / "sock").string()}}};
    ASSERT_TRUE(server.wait_until_ready());
    ASSERT_EQ(server.stop(SIGTERM), 0);
    EXPECT_THAT(server.stderr_text(),
                HasSubstr("vorn-logger: write failed: Not a directory (os error 20); since the "
                          "last report: 1 failed write, 1 record lost\n"));
}

}  // namespace
}  // namespace vorn_test
