// Answers sent from memory files: which go that way, and that each reader gets its own answer
// whole, whatever the socket takes.
#include "net/answer_files.hpp"
#include "routes.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <csignal>
#include <string>

namespace vorn_browser_ui {
namespace {

using Outcome = AnswerFiles::Outcome;
using ::testing::HasSubstr;

// A connected pair of Unix stream sockets with a non-blocking sender whose buffer the test
// chooses.
class Sockets {
  public:
    explicit Sockets(int send_buffer_bytes) {
        std::array<int, 2> ends{};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) !=
            0) {
            throw std::system_error{errno, std::system_category(), "socketpair"};
        }
        sender_ = ends[0];
        receiver_ = ends[1];
        ::setsockopt(sender_, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
    }
    ~Sockets() {
        ::close(sender_);
        ::close(receiver_);
    }
    Sockets(const Sockets&) = delete;
    Sockets& operator=(const Sockets&) = delete;

    int sender() const { return sender_; }
    // What has arrived, without waiting.
    std::string read_queued() const {
        std::string received;
        std::array<char, 16384> chunk{};
        for (ssize_t got;
             (got = ::recv(receiver_, chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) {
            received.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return received;
    }

  private:
    int sender_ = -1;
    int receiver_ = -1;
};

// The bytes the connection would write for its pending answer.
std::string pending_bytes(HttpConnection& http) {
    std::array<iovec, 2> pieces{};
    std::size_t count = http.output().unsent_pieces(pieces);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    }
    return bytes;
}

class AnswerFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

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
    AnswerFiles files;
};

struct RouteCase {
    const char* name;
    const char* request;
    Outcome outcome;
};

void PrintTo(const RouteCase& route, std::ostream* out) {
    *out << route.name;
}

class WhichAnswersTest : public AnswerFilesTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(WhichAnswersTest, MiddleSizedLastingBodiesGoFromFilesTheRestTheOrdinaryWay) {
    Sockets sockets{1 << 20};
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
TEST_F(AnswerFilesTest, EachReaderGetsThePageForItsOwnPrefix) {
    for (const char* prefix : {"/admin", "/other", "/admin", "/other"}) {
        Sockets sockets{1 << 20};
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
TEST_F(AnswerFilesTest, AFullSocketLeavesTheRestToTheOrdinarySend) {
    Sockets sockets{4096};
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
