// The connection core without I/O: what it asks the loops to do, request by request.
#include "net/http_connection.hpp"
#include "routes.hpp"

#include <gmock/gmock.h>

#include <string>

namespace vorn_browser_ui {
namespace {

using Next = HttpConnection::Next;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives a connection by hand as a socket loop would: receive puts bytes in, advance says what to
// do next, output holds the bytes to send, and written reports how many of them went.
class HttpConnectionTest : public ::testing::Test {
  protected:
    // Everything the connection has to write now, taken as written.
    std::string take_output() { return take_output(connection); }
    std::string take_output(HttpConnection& from) {
        std::string out;
        // Each round may start the next buffered request, so pipelined answers come out joined.
        // After a full drain, advance has already asked for something other than a write.
        while (from.advance() == Next::write) {
            std::array<iovec, 2> pieces{};
            std::size_t count = from.output().unsent_pieces(pieces);
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < count; ++i) {
                out.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
                bytes += pieces[i].iov_len;
            }
            // Unreported bytes stay pending, and advance would ask to write them again without
            // end.
            from.written(bytes);
            if (stop_after_one_answer) {
                break;
            }
        }
        return out;
    }

    // The router, date and scratch_pool come before connection because it is built from them:
    // members are constructed in this order and destroyed in reverse, so all three outlive it.
    std::shared_ptr<const Router> router = build_router();
    DateCache date;
    RequestScratchPool scratch_pool;
    HttpConnection connection{*router, date, scratch_pool};
    // When set, take_output returns without another call to advance, which would go on to the next
    // buffered request.
    bool stop_after_one_answer = false;
};

constexpr std::string_view health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// The loops rely on this to give other connections their turn between pipelined requests.
TEST_F(HttpConnectionTest, AnswersOnePipelinedRequestPerAdvance) {
    connection.receive(std::string{health} + std::string{health} + std::string{health});
    ASSERT_EQ(connection.advance(), Next::write);
    // Stays set for the rest of the test, so each take_output below removes just one of the three
    // answers.
    stop_after_one_answer = true;
    EXPECT_THAT(take_output(), StartsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(connection.has_buffered_input());
    EXPECT_EQ(connection.advance(), Next::write);
    take_output();
    EXPECT_EQ(connection.advance(), Next::write);
    take_output();
    EXPECT_FALSE(connection.has_buffered_input());
    EXPECT_EQ(connection.advance(), Next::read);
}

// The scratch is borrowed only while a request is under way: a connection between requests
// holds none, the start of a pipelined request keeps it, and the next request on any connection
// finds nothing of the last one in it.
TEST_F(HttpConnectionTest, ScratchIsHeldOnlyMidRequestAndComesBackClean) {
    connection.receive("GET / HTTP/1.1\r\nX-Forwarded-Prefix: /admin\r\n\r\nGET /hea");
    EXPECT_THAT(take_output(), HasSubstr("<base href=\"/admin/\">"));
    // The eight bytes "GET /hea" already count as a request under way, so the scratch is not back
    // in the pool until that request is completed and answered.
    EXPECT_EQ(scratch_pool.kept(), 0u);
    connection.receive("lth HTTP/1.1\r\n\r\n");
    EXPECT_THAT(take_output(), StartsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(scratch_pool.kept(), 1u);

    HttpConnection other{*router, date, scratch_pool};
    other.receive("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The one kept scratch left the pool when the bytes arrived, before any call to advance. The
    // page must then show the base "/", not the "/admin/" of the earlier request.
    EXPECT_EQ(scratch_pool.kept(), 0u);
    EXPECT_THAT(take_output(other), HasSubstr("<base href=\"/\">"));
    EXPECT_EQ(scratch_pool.kept(), 1u);
}

TEST_F(HttpConnectionTest, PartialWritesKeepTheRestPending) {
    connection.receive(health);
    ASSERT_EQ(connection.advance(), Next::write);
    std::size_t total = connection.output().size();
    connection.written(10);
    ASSERT_EQ(connection.advance(), Next::write);
    // sent counts from the start of the answer, so the remaining total - 10 bytes finish it and
    // only then does the connection ask to read.
    EXPECT_EQ(connection.output().sent, 10u);
    connection.written(total - 10);
    EXPECT_EQ(connection.advance(), Next::read);
}

TEST_F(HttpConnectionTest, ExpectContinueAsksForTheBodyBeforeTheAnswer) {
    connection.receive(
        "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(take_output(), "HTTP/1.1 100 Continue\r\n\r\n");
    // The interim answer does not end the request: the connection still waits for the three bytes
    // that Content-Length announced, and the 405 follows them.
    EXPECT_EQ(connection.advance(), Next::read);
    connection.receive("abc");
    EXPECT_THAT(take_output(), StartsWith("HTTP/1.1 405"));
}

TEST_F(HttpConnectionTest, EndOfInputMidRequestEndsWithoutAnAnswer) {
    connection.receive("GET /health HTTP/1.1\r\nHost:");
    EXPECT_EQ(connection.advance(), Next::read);
    connection.receive_end();
    EXPECT_EQ(connection.advance(), Next::close);
    // The head was cut off inside a header line, so the end is reported as an error and the
    // connection closes without a shutdown.
    EXPECT_EQ(connection.end_reason(), boost::beast::http::error::partial_message);
    EXPECT_FALSE(connection.ends_with_shutdown());
}

TEST_F(HttpConnectionTest, EndOfInputBetweenRequestsIsACleanEnd) {
    connection.receive(health);
    take_output();
    connection.receive_end();
    EXPECT_EQ(connection.advance(), Next::close);
    // advance says close here as it does for a cut-off request; the empty error code is what tells
    // the two ends apart.
    EXPECT_FALSE(connection.end_reason());
}

TEST_F(HttpConnectionTest, CloseRequestedEndsAfterTheAnswerWithAShutdown) {
    // A second request is already buffered behind the closing one, so the close has to hold with
    // input still waiting.
    connection.receive("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n" + std::string{health});
    EXPECT_THAT(take_output(), HasSubstr("connection: close\r\n"));
    EXPECT_EQ(connection.advance(), Next::close);
    EXPECT_TRUE(connection.ends_with_shutdown());
    EXPECT_FALSE(connection.accepts_input());
}

TEST_F(HttpConnectionTest, Http2PrefaceIsRefusedWithoutAByte) {
    connection.receive("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_EQ(connection.advance(), Next::close);
    EXPECT_EQ(connection.end_reason().message(), "HTTP/2 is not supported");
}

// Input that never completes a head may not grow the buffer past its bound.
TEST_F(HttpConnectionTest, HeadThatNeverEndsIsRefusedOnceTheBufferIsFull) {
    connection.receive("GET /health HTTP/1.1\r\nX: ");
    std::size_t fed = 0;
    // The loop ends either when advance has something other than a read to ask for, or when the
    // connection takes no more input.
    while (connection.advance() == Next::read && connection.accepts_input()) {
        connection.receive(std::string(4096, 'v'));
        fed += 4096;
    }
    // Input is fed in whole chunks, so the last one may cross the bound by up to 4096 bytes.
    EXPECT_LE(fed, RequestLimits::max_read_buffer + 4096);
    EXPECT_THAT(take_output(), StartsWith("HTTP/1.1 431"));
    EXPECT_EQ(connection.advance(), Next::close);
}

}  // namespace
}  // namespace vorn_browser_ui
