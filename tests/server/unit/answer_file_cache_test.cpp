// Answers sent from memory files: which go that way, and that each reader gets its own answer
// whole, whatever the socket takes.
#include "net/answer_file_cache.hpp"
#include "pending_bytes.hpp"
#include "routes.hpp"
#include "socket_pair.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace

void PrintTo(AnswerFileCache::Outcome outcome, std::ostream* out) {
    constexpr std::array names{"sent", "sent_part", "not_taken"};
    *out << names.at(static_cast<std::size_t>(outcome));
}

namespace {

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

// What the memory files of answers hold now, as /proc/self/fd shows them.
struct HeldFiles {
    std::size_t count = 0;
    std::size_t bytes = 0;
};

HeldFiles held_files() {
    HeldFiles held;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored)
                .native()
                .starts_with("/memfd:vorn-answer")) {
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0) {
                ++held.count;
                held.bytes += static_cast<std::size_t>(status.st_size);
            }
        }
    }
    return held;
}

// Answers of lasting bodies that the test makes, so that it can see which of them the cache
// still keeps a copy of.
class HeldAnswersTest : public AnswerFileCacheTest {
  protected:
    // A fresh connection whose pending answer is a body of this size, distinct from every
    // other, under a head like a page's.
    std::unique_ptr<HttpConnection> answering(std::size_t body_bytes) {
        auto http = asked("GET /health HTTP/1.1\r\n\r\n");
        auto body = std::make_shared<const std::string>(body_bytes,
                                                        static_cast<char>('a' + made_.size() % 26));
        made_.push_back(body);
        http->output().head =
            "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body_bytes) + "\r\n\r\n";
        http->output().body = Body::shared(std::move(body));
        return http;
    }

    // Sends it to a reader that takes all of it.
    Outcome sent(HttpConnection& http) {
        SocketPair sockets{4 << 20};
        vorn_io_test::SlowReader reader{sockets.receiver(), http.output().size(), 1 << 20,
                                        std::chrono::microseconds{0}};
        auto outcome = files.send(sockets.sender(), http);
        EXPECT_TRUE(outcome) << outcome.error().message();
        if (*outcome != Outcome::sent) {
            const std::string rest = pending_bytes(http);
            sockets.send_plainly(rest);
            http.written(rest.size());
        }
        reader.finish();
        return *outcome;
    }

    // Bodies that only the cache holds now, and their bytes.
    std::size_t kept_body_bytes() const {
        std::size_t bytes = 0;
        for (const auto& body : made_) {
            if (auto kept = body.lock()) {
                bytes += kept->size();
            }
        }
        return bytes;
    }
    bool still_kept(std::size_t answer) const { return !made_.at(answer).expired(); }

  private:
    std::vector<std::weak_ptr<const std::string>> made_;
};

// A client that asks for answers that never repeat (pages for ever new long prefixes) must not
// make the worker hold the last few of them whatever their size: the files and the bodies kept
// stay within the bound, the oldest going first.
TEST_F(HeldAnswersTest, DistinctLargeAnswersHoldNoMoreThanTheBound) {
    constexpr std::size_t answers = 24;
    for (std::size_t i = 0; i < answers; ++i) {
        auto http = answering(512 * 1024);
        ASSERT_EQ(sent(*http), Outcome::sent) << "answer " << i;
    }
    const HeldFiles held = held_files();
    EXPECT_LE(held.bytes + kept_body_bytes(), AnswerFileCache::max_held_bytes)
        << held.count << " files of " << held.bytes << " bytes, " << kept_body_bytes()
        << " bytes of bodies";
    EXPECT_TRUE(still_kept(answers - 1)) << "the newest answer was dropped";
    EXPECT_FALSE(still_kept(0)) << "the oldest answer was kept";
}

// One answer too large to keep is sent the ordinary way, and pushes none of the everyday answers
// out: the page's file stays, and none is made for the large one.
TEST_F(HeldAnswersTest, AnAnswerTooLargeToKeepGoesTheOrdinaryWayAndDropsNothing) {
    ASSERT_EQ(sent(*asked("GET / HTTP/1.1\r\nx-forwarded-prefix: /admin\r\n\r\n")), Outcome::sent);
    const HeldFiles before = held_files();
    ASSERT_EQ(before.count, 1u);
    auto huge = answering(AnswerFileCache::max_held_bytes / 2);
    EXPECT_EQ(sent(*huge), Outcome::not_taken);
    EXPECT_FALSE(still_kept(0));
    const HeldFiles after = held_files();
    EXPECT_EQ(after.count, before.count);
    EXPECT_EQ(after.bytes, before.bytes);
}

}  // namespace
}  // namespace vorn_browser_ui
