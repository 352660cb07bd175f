// The server's log file moved away while it runs, as an operator or logrotate does it: what the
// server logs afterwards is at the day's path again, with nothing written twice.
#include "served_test.hpp"
#include "server_closed.hpp"

#include <gmock/gmock.h>

#include <csignal>
#include <thread>

#include "path_changes.hpp"

namespace vorn_test {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The day's file once the start-up records have reached it (the writer's idle flush).
std::filesystem::path wait_for_start_records(const ServerProcess& server) {
    for (int i = 0; i < 10000; ++i) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator{server_log_dir(server), ec}) {
            if (read_file(entry.path()).find("UI connection workers on") != std::string::npos) {
                return entry.path();
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    return {};
}

class MovedServerLogTest : public ::testing::TestWithParam<PathChange> {};

TEST_P(MovedServerLogTest, LaterRecordsAreAtTheDaysPathAndNoneIsWrittenTwice) {
    constexpr std::size_t bad_requests = 20;
    // At debug level every connection that ends in a fault is one record.
    ServerProcess server{{{"SPDLOG_LEVEL", "debug"}}};
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    const auto day_file = wait_for_start_records(server);
    ASSERT_FALSE(day_file.empty()) << "the start-up records never reached the log";
    GetParam().apply(day_file);

    for (std::size_t i = 0; i < bad_requests; ++i) {
        UnixClient client{server.socket_path()};
        client.send("GARBAGE\r\n\r\n");
        ASSERT_EQ(next_response(client).status, 400);
        ASSERT_TRUE(server_closed(client));
    }
    ASSERT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();

    const std::string text = read_file(day_file);
    ASSERT_THAT(text, ::testing::StartsWith(GetParam().left_at_path));
    EXPECT_EQ(count_of(text, "\tUI connection error: bad method\n"), bad_requests) << text;
    EXPECT_EQ(count_of(text, "\tReceived SIGTERM, shutting down UI...\n"), 1u) << text;
    EXPECT_EQ(count_of(text, "UI server listening"), 0u) << "written before the change, again";
}

INSTANTIATE_TEST_SUITE_P(Changes, MovedServerLogTest, ::testing::ValuesIn(path_changes()),
                         path_change_name);

}  // namespace
}  // namespace vorn_test
