#include "raw_exchange.hpp"
#include "response_stream.hpp"
#include "server_process.hpp"
#include "unix_client.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace vorn_reliability {
namespace {

using vorn_test::check_response_stream;
using vorn_test::get_request;
using vorn_test::StreamCheck;

constexpr std::string_view secret = "secret file content";

// The static routes read the compiled-in catalogue only. A file planted where a path-joining
// server would look (its HOME, its working directory, absolute paths) must never come back,
// whatever the spelling of the path.
class RequestPathSecurity : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
        planted = server.home() / "planted.css";
        std::ofstream{planted} << secret;
    }
    void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0); }

    vorn_test::ServerProcess server;
    std::filesystem::path planted;
};

TEST_F(RequestPathSecurity, NoSpellingOfAPathReachesTheFileSystem) {
    const std::string absolute = planted.string();
    const std::vector<std::string> targets{
        "/static" + absolute,
        "/static/" + absolute,
        "/static/%2F" + absolute.substr(1),
        "/css/../planted.css",
        "/css/..%2Fplanted.css",
        "/css/%2e%2e/planted.css",
        "/css/..%5Cplanted.css",
        "/static/..%5C..%5C..%5Cetc%5Cpasswd",
        "/static/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "/static/etc/passwd",
        "/static/proc/self/environ",
        "/static/css/dashboard.css%00.png",
        "/css/dashboard.css/",
        "/fonts/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd",
        "/static/file:" + absolute,
    };
    for (const auto& target : targets) {
        auto response = vorn_test::request_once(server.socket_path(), get_request(target));
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 404) << target;
        EXPECT_EQ(response->body, "Not found") << target;
    }
}

// Bytes that must never reach a handler: the parser refuses them with a clean 400 and closes.
TEST_F(RequestPathSecurity, ControlBytesInTheHeadAreRefused) {
    using namespace std::string_literals;
    const std::vector<std::string> heads{
        "GET /static/css/dashboard.css\0.png HTTP/1.1\r\nHost: x\r\n\r\n"s,
        "GET /health HTTP/1.1\r\nHost: x\r\nx-forwarded-prefix: /a\rb\r\n\r\n",
        "GET /health HTTP/1.1\r\nHost: x\r\nx-forwarded-prefix: /a\0b\r\n\r\n"s,
        "GET /he alth HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /health\x7f HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const auto& head : heads) {
        // The sending side stays open: the close must be the refusal's, not the end of input's.
        Exchange answer = send_and_read_all(server.socket_path(), head, SendingSide::kept_open);
        StreamCheck check = check_response_stream(answer.received);
        ASSERT_TRUE(check.ok()) << check.fault;
        ASSERT_EQ(check.responses.size(), 1u) << testing::PrintToString(head);
        EXPECT_EQ(check.responses[0].status, 400) << testing::PrintToString(head);
        EXPECT_TRUE(answer.closed) << testing::PrintToString(head);
    }
}

// Nothing of the request is written into a response head, so no request can add a header line.
TEST_F(RequestPathSecurity, RequestTextNeverShapesTheResponseHead) {
    const std::vector<std::string> injections{
        get_request("/health?x=%0d%0aset-cookie:%20a=b"),
        get_request("/%0d%0aset-cookie:%20a=b"),
        get_request("/css/%0d%0aset-cookie:%20a=b.css"),
        get_request("/", {"x-forwarded-prefix: /a%0d%0aset-cookie: a=b"}),
    };
    for (const auto& request : injections) {
        auto response = vorn_test::request_once(server.socket_path(), request);
        ASSERT_TRUE(response) << request;
        EXPECT_TRUE(response->header_values("set-cookie").empty()) << request;
    }
}

}  // namespace
}  // namespace vorn_reliability
