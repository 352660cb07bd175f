/*
 * Checks frame_response, which cuts one HTTP response off the front of a byte sequence and reports
 * how many bytes it took. Most tests feed it fixed strings and compare the parsed fields,
 * head_size and size. A caller reaches the next response by skipping size bytes, so the tests
 * treat a wrong size as seriously as a wrong field. Failures are sorted by the incomplete flag,
 * which separates input that more bytes could finish from input that cannot become valid.
 */
#include "response_framer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vorn_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The first head is 56 bytes with its blank line and the body 3, so the second response starts at
// offset 59. The mixed case of the field names and the repeated Vary serve the lookup test.
constexpr std::string_view two_responses =
    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nVary: a\r\nvary: b\r\n\r\nabc"
    "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n";

TEST(ResponseFramer, FramesTheFirstResponseOnly) {
    auto frame = frame_response(two_responses, true);
    ASSERT_TRUE(frame.has_value()) << frame.error().what;
    EXPECT_EQ(frame->response.version, 11);
    EXPECT_EQ(frame->response.status, 200);
    EXPECT_EQ(frame->response.reason, "OK");
    EXPECT_EQ(frame->response.body, "abc");
    // Searching for "abc" gives the head's length because those letters first occur in the body;
    // keep them out of the header fields.
    EXPECT_EQ(frame->head_size, two_responses.find("abc"));
    EXPECT_EQ(frame->size, frame->head_size + 3);

    // Framing goes on from offset 59, and the 45 bytes left must be consumed exactly.
    auto next = frame_response(two_responses.substr(frame->size), true);
    ASSERT_TRUE(next.has_value()) << next.error().what;
    EXPECT_EQ(next->response.status, 404);
    EXPECT_EQ(next->size, two_responses.size() - frame->size);
}

TEST(ResponseFramer, LooksHeadersUpWithoutRegardToCase) {
    auto frame = frame_response(two_responses, true);
    ASSERT_TRUE(frame.has_value()) << frame.error().what;
    EXPECT_EQ(frame->response.header("content-length"), "3");
    EXPECT_THAT(frame->response.header_values("VARY"), ElementsAre("a", "b"));
    EXPECT_EQ(frame->response.header("etag"), std::nullopt);
}

TEST(ResponseFramer, TakesNoBodyWhereNoneFollows) {
    auto head = frame_response(two_responses, false);
    ASSERT_TRUE(head.has_value()) << head.error().what;
    // With no body expected, the declared length of 3 is ignored and "abc" stays behind as
    // unconsumed input.
    EXPECT_EQ(head->size, head->head_size);
    EXPECT_EQ(head->response.body, "");

    // The decision sees what follows the head.
    std::string_view seen;
    auto decided =
        frame_response(two_responses, [&seen](const HttpResponse&, std::string_view rest) {
            seen = rest;
            return false;
        });
    ASSERT_TRUE(decided.has_value()) << decided.error().what;
    EXPECT_TRUE(seen.starts_with("abcHTTP/1.1 404")) << seen;

    // An interim response has no body whatever the caller says.
    auto interim = frame_response("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", true);
    ASSERT_TRUE(interim.has_value()) << interim.error().what;
    EXPECT_EQ(interim->size, std::string_view{"HTTP/1.1 100 Continue\r\n\r\n"}.size());
}

TEST(ResponseFramer, TellsBytesCutShortFromBytesThatAreNotHttp) {
    struct Case {
        std::string_view bytes;
        bool incomplete;
        std::string_view what;
    };
    // The incomplete cases stop before the blank line or inside the body. The others have a
    // complete but invalid head, so waiting for more bytes would not help.
    const std::vector<Case> cases{
        {"", true, "inside a response head"},
        {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\n", true, "inside a response head"},
        {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nab", true, "after 2 bytes of the body"},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, "malformed response head"},
        {"HTTP/1.1 200 OK\r\nbad header\r\n\r\n", false, "malformed response head"},
        {"HTTP/1.1 200 OK\r\ncontent-length: x\r\n\r\n", false, "malformed response head"},
        {"HTTP/1.1 200 OK\r\ncontent-length: 1\r\ncontent-length: 2\r\n\r\n", false,
         "malformed response head"},
    };
    for (const auto& c : cases) {
        auto frame = frame_response(c.bytes, true);
        ASSERT_FALSE(frame.has_value()) << c.bytes;
        EXPECT_EQ(frame.error().incomplete, c.incomplete) << c.bytes;
        EXPECT_THAT(frame.error().what, HasSubstr(c.what)) << c.bytes;
    }
}

TEST(ResponseFramer, ABodyWithoutLengthEndsWithTheStream) {
    constexpr std::string_view bytes = "HTTP/1.1 200 OK\r\n\r\nall of it";
    auto open = frame_response(bytes, true);
    // All the bytes are there, yet without a length only the end of the stream can tell that the
    // body is finished.
    ASSERT_FALSE(open.has_value());
    EXPECT_TRUE(open.error().incomplete) << open.error().what;

    auto ended = frame_response(bytes, true, /*stream_ended=*/true);
    ASSERT_TRUE(ended.has_value()) << ended.error().what;
    EXPECT_EQ(ended->response.body, "all of it");
    EXPECT_EQ(ended->size, bytes.size());
}

}  // namespace
}  // namespace vorn_test
