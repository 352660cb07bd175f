// Answers sent from memory files: which go that way, and that each reader gets its own answer
// whole, whatever the socket takes.
#include "net/answer_file_cache.hpp"
#include "pending_bytes.hpp"
#include "routes.hpp"
#include "socket_pair.hpp"

#include <gmock/gmock.h>

#include <string>

namespace vorn_browser_ui {
namespace {

using Outcome = AnswerFileCache::Outcome;
using ::testing::HasSubstr;
using vorn_io_test::SocketPair;

class AnswerFileCacheTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vorn_io_test::ignore_sigpipe(); }

    // One request on a fresh connection, up to its answer.
    std::unique_ptr<HttpConnection> asked(std::string_view request) {
        auto http = std::make_unique<HttpConnection>(*router, date, scratch_pool);
        http->receive(request);
        EXPECT_EQ(http->advance(), HttpConnection::Next::write);
        return http;
    }

    std::shared_ptr<const Router> router = build_router();
    DateCache date;
    RequestScratchPool scratch_pool;
    AnswerFileCache files;
};

struct RouteCase {
    const char* name;
    const char* request;
    Outcome outcome;
};

void PrintTo(const RouteCase& route, std::ostream* out) {
    *out << route.name;
}

class WhichAnswersTest : public AnswerFileCacheTest,
                         public testing::WithParamInterface<RouteCase> {};

TEST_P(WhichAnswersTest, MiddleSizedLastingBodiesGoFromFilesTheRestTheOrdinaryWay) {
    SocketPair sockets{1 << 20};
    auto http = asked(GetParam().request);
    const std::string expected = pending_bytes(*http);
    auto outcome = files.send(sockets.sender(), *http);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, GetParam().outcome);
    if (*outcome == Outcome::sent) {
        EXPECT_EQ(sockets.read_queued(), expected);
        EXPECT_FALSE(http->has_output());
    } else {
        EXPECT_EQ(sockets.read_queued(), "");
        EXPECT_EQ(http->output().sent, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, WhichAnswersTest,
    testing::Values(RouteCase{"page", "GET / HTTP/1.1\r\nx-forwarded-prefix: /admin\r\n\r\n",
                              Outcome::sent},
                    RouteCase{"script", "GET /js/dashboard.js HTTP/1.1\r\n\r\n", Outcome::sent},
                    RouteCase{"page_head_only", "HEAD / HTTP/1.1\r\n\r\n", Outcome::not_taken},
                    RouteCase{"small_body", "GET /health HTTP/1.1\r\n\r\n", Outcome::not_taken}),
    [](const auto& info) { return std::string{info.param.name}; });

// Pages for prefixes of the same length have the same head: only the body tells them apart.
TEST_F(AnswerFileCacheTest, EachReaderGetsThePageForItsOwnPrefix) {
    for (const char* prefix : {"/admin", "/other", "/admin", "/other"}) {
        SocketPair sockets{1 << 20};
        auto http =
            asked(std::string{"GET / HTTP/1.1\r\nx-forwarded-prefix: "} + prefix + "\r\n\r\n");
        const std::string expected = pending_bytes(*http);
        ASSERT_THAT(expected, HasSubstr(std::string{"href=\""} + prefix));
        auto outcome = files.send(sockets.sender(), *http);
        ASSERT_TRUE(outcome);
        ASSERT_EQ(*outcome, Outcome::sent);
        EXPECT_EQ(sockets.read_queued(), expected) << prefix;
    }
}

// Pages sent to a reader that does not read: once the socket is full, the file gives what fits
// (perhaps nothing), the connection counts it, and the ordinary rest completes the answer.
TEST_F(AnswerFileCacheTest, AFullSocketLeavesTheRestToTheOrdinarySend) {
    SocketPair sockets{4096};
    std::string expected;
    std::unique_ptr<HttpConnection> http;
    Outcome outcome = Outcome::sent;
    for (int answers = 0; answers < 16 && outcome == Outcome::sent; ++answers) {
        http = asked("GET / HTTP/1.1\r\nx-forwarded-prefix: /admin\r\n\r\n");
        expected += pending_bytes(*http);
        auto sent = files.send(sockets.sender(), *http);
        ASSERT_TRUE(sent) << sent.error().message();
        outcome = *sent;
    }
    ASSERT_EQ(outcome, Outcome::sent_part);
    ASSERT_TRUE(http->has_output());
    std::string received = sockets.read_queued();
    EXPECT_EQ(received.size() + (http->output().size() - http->output().sent), expected.size());
    received += pending_bytes(*http);
    EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace vorn_browser_ui
