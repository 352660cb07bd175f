/*
 * Feeds hand-built streams to check_response_stream() and compares its verdict and its list of
 * responses with what was put in. The builders put together well-formed answers, and the cases
 * then join, cut or replace parts of them to plant a fault.
 */
#include "response_stream.hpp"

#include <gtest/gtest.h>

namespace vorn_reliability {
namespace {

// Carries its own CRLF so that it can be joined to other fields. The checker counts date headers
// without reading the value, so a fixed one will do.
constexpr const char* date = "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// Each line in the fields must end in CRLF, because the one added after them forms the blank line
// that ends the head.
std::string response(const std::string& status_line, const std::string& fields,
                     const std::string& body) {
    return status_line + "\r\n" + fields + "\r\n" + body;
}

// The length is taken from the body, so the two agree until a case cuts or extends the result.
std::string ok(const std::string& body, const std::string& extra = "") {
    return response("HTTP/1.1 200 OK",
                    "content-length: " + std::to_string(body.size()) + "\r\n" + date + extra, body);
}

// The checker is what the fault tests trust, so it must refuse every framing fault.
TEST(ResponseStreamCheck, AcceptsGoodFramingAndRefusesEachFault) {
    struct Case {
        const char* name;
        std::string bytes;
        bool head;
        bool good;
    };
    // Read as answers with bodies, the first takes 61 of the second's 76 bytes, and the 15 left
    // over, starting "8:49:37 GMT", are no status line.
    const std::string head_only =
        response("HTTP/1.1 200 OK", std::string{"content-length: 61\r\n"} + date, "");
    const std::vector<Case> cases{
        {"empty stream", "", false, true},
        {"two pipelined", ok("abc") + ok(""), false, true},
        {"interim then final", "HTTP/1.1 100 Continue\r\n\r\n" + ok("x"), false, true},
        {"head answers", head_only + head_only, true, true},
        {"head answer taken as get", head_only + head_only, false, false},
        {"get answer taken as head", ok("x"), true, false},
        {"short body", ok("abc").substr(0, ok("abc").size() - 1), false, false},
        {"bytes after close", ok("a", "connection: close\r\n") + ok("b"), false, false},
        {"no length", response("HTTP/1.1 200 OK", date, ""), false, false},
        {"two lengths",
         response("HTTP/1.1 200 OK",
                  std::string{"content-length: 0\r\ncontent-length: 0\r\n"} + date, ""),
         false, false},
        {"no date", response("HTTP/1.1 404 Not Found", "content-length: 0\r\n", ""), false, false},
        {"bad status line",
         response("HTTP/1.1 2000 OK", "content-length: 0\r\n" + std::string{date}, ""), false,
         false},
        {"version 1.0",
         response("HTTP/1.0 200 OK", "content-length: 0\r\n" + std::string{date}, ""), false,
         false},
        {"header without space", ok("", "x:y\r\n"), false, false},
        {"control byte in value", ok("", "x: a\x01\r\n"), false, false},
        {"head never ends", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n", false, false},
        {"trailing garbage", ok("a") + "junk", false, false},
    };
    for (const auto& c : cases) {
        StreamCheck check = check_response_stream(c.bytes, c.head);
        // Only the verdict is compared, not the fault text, so a new bad case should break just
        // the rule it names; otherwise another check may refuse it first.
        EXPECT_EQ(check.ok(), c.good) << c.name << ": " << check.fault;
    }
}

TEST(ResponseStreamCheck, ReportsEachResponse) {
    // The closing answer has to come last, since any byte after it is a fault.
    StreamCheck check = check_response_stream("HTTP/1.1 100 Continue\r\n\r\n" + ok("abc") +
                                              ok("", "connection: close\r\n"));
    ASSERT_TRUE(check.ok()) << check.fault;
    // Stops the test here on a wrong count, as the indexes below would run past the end. The
    // interim response counts as one of the three.
    ASSERT_EQ(check.responses.size(), 3u);
    EXPECT_EQ(check.responses[0].status, 100);
    EXPECT_EQ(check.responses[1].content_length, 3u);
    EXPECT_TRUE(check.responses[2].closes);
}

}  // namespace
}  // namespace vorn_reliability
