/*
 * Checks the parser by feeding it literal streams cut into pieces of a chosen size. The frame
 * helper plays the part of a read loop: it calls feed until a piece is used up, collects each
 * completed response and stops at the first error. The tests then compare the collected responses
 * or look for a fragment of the error text, so rewording a parser message can break them.
 */
#include "response_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn_loadgen {
namespace {

// Holds the responses completed before the stream ended or failed; an empty error means that no
// call to feed failed.
struct Framed {
    std::vector<ResponseParser::Response> responses;
    std::string error;
};

// Feeds `stream` in pieces of at most `piece` bytes, the way reads deliver it.
Framed frame(const std::string& stream, std::size_t piece, bool bodiless = false) {
    ResponseParser parser{bodiless};
    Framed framed;
    for (std::size_t at = 0; at < stream.size() && framed.error.empty(); at += piece) {
        std::string_view chunk = std::string_view{stream}.substr(at, piece);
        // One piece may hold the end of one response and the start of the next, so the rest is fed
        // again after Complete. NeedMore uses up the whole piece, which ends this loop.
        while (!chunk.empty()) {
            std::size_t used = 0;
            const auto result = parser.feed(chunk, used);
            chunk.remove_prefix(used);
            if (result == ResponseParser::Result::Complete) {
                framed.responses.push_back(parser.response());
            } else if (result == ResponseParser::Result::Error) {
                framed.error = parser.error();
                // Leaves only the inner loop; the outer one stops because error is no longer
                // empty.
                break;
            }
        }
    }
    return framed;
}

const std::string two_answers =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: x\r\n\r\nhello"
    "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nConnection: close\r\n\r\n";

TEST(ResponseParser, FramesTheSameWhateverTheReadBoundaries) {
    // From single bytes up to the whole 116-byte stream at once, so cuts fall inside CRLF pairs,
    // header names and the body.
    for (std::size_t piece = 1; piece <= two_answers.size(); ++piece) {
        const Framed framed = frame(two_answers, piece);
        ASSERT_EQ(framed.error, "") << "piece " << piece;
        ASSERT_EQ(framed.responses.size(), 2u) << "piece " << piece;
        EXPECT_EQ(framed.responses[0].status, 200);
        EXPECT_EQ(framed.responses[0].body_bytes, 5u);
        EXPECT_FALSE(framed.responses[0].close);
        EXPECT_EQ(framed.responses[1].status, 404);
        EXPECT_EQ(framed.responses[1].body_bytes, 0u);
        EXPECT_TRUE(framed.responses[1].close);
    }
}

TEST(ResponseParser, LargeBodyIsSkippedNotBuffered) {
    const std::string body(232803, 'x');
    const std::string stream = "HTTP/1.1 200 OK\r\ncontent-length: 232803\r\n\r\n" + body +
                               "HTTP/1.1 200 OK\r\n"
                               "content-length: 2\r\n\r\nok";
    // The stream is 232886 bytes, so it arrives in four pieces. The last one carries the final
    // 36238 body bytes and the whole second answer, which tests the switch from skipping back to
    // parsing.
    const Framed framed = frame(stream, 65536);
    ASSERT_EQ(framed.responses.size(), 2u);
    EXPECT_EQ(framed.responses[0].body_bytes, 232803u);
    EXPECT_EQ(framed.responses[1].body_bytes, 2u);
}

TEST(ResponseParser, HeadAnswersCarryNoBody) {
    const Framed framed = frame(
        "HTTP/1.1 200 OK\r\ncontent-length: 61\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: "
        "61\r\n\r\n",
        7, true);
    // If the parser waited for 61 body bytes, the 39-byte second head would be swallowed and no
    // response would complete.
    ASSERT_EQ(framed.responses.size(), 2u);
    EXPECT_EQ(framed.responses[1].body_bytes, 0u);  // nothing crossed the wire
}

TEST(ResponseParser, RejectsWhatContentLengthFramingCannotDelimit) {
    const struct {
        const char* stream;
        const char* error_part;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", "without Content-Length"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "transfer-encoding"},
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\ncontent-length: 6\r\n\r\nhello",
         "content-length"},
        {"HTTP/1.1 200 OK\r\ncontent-length: -5\r\n\r\n", "content-length"},
        {"HTTP/1.1 200 OK\r\ncontent-length: 99999999999999999999999\r\n\r\n", "content-length"},
        {"HTTP/2 200\r\ncontent-length: 0\r\n\r\n", "status line"},
        {"HTTP/1.1 2000 OK\r\ncontent-length: 0\r\n\r\n", "status line"},
        {"HTTP/1.1 200 OK\ncontent-length: 0\n\n", "CRLF"},
        {"HTTP/1.1 100 Continue\r\n\r\n", "interim"},
        {"HTTP/1.1 200 OK\r\nbad header\r\n\r\n", "header line"},
    };
    for (const auto& c : cases) {
        const Framed framed = frame(c.stream, 3);
        EXPECT_NE(framed.error.find(c.error_part), std::string::npos)
            << c.stream << " gave error '" << framed.error << "'";
        // Each of these streams must fail within its head, before a response is reported.
        EXPECT_TRUE(framed.responses.empty()) << c.stream;
    }
}

TEST(ResponseParser, NoContentAnswersNeedNoLength) {
    const Framed framed =
        frame("HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 304 Not Modified\r\n\r\n", 4);
    ASSERT_EQ(framed.responses.size(), 2u);
    EXPECT_EQ(framed.responses[1].status, 304);
}

TEST(ResponseParser, EndlessHeadIsAnError) {
    // With 4096-byte pieces, sixteen make exactly 65536 bytes, which is still allowed; the
    // seventeenth goes over the limit.
    const Framed framed = frame("HTTP/1.1 200 OK\r\nx: " + std::string(70000, 'a'), 4096);
    EXPECT_NE(framed.error.find("64 KiB"), std::string::npos);
}

}  // namespace
}  // namespace vorn_loadgen
