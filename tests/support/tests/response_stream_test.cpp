/*
 * Runs check_response_stream over whole connection transcripts and compares its verdict, and in
 * one test its list of parsed responses, with what is expected. Two small builders assemble valid
 * responses, and the table cases then alter one aspect at a time, so a refusal points at one rule.
 * The Bodies argument says whether declared bodies are really on the wire, which is what makes the
 * same bytes good in one case and bad in another.
 */
#include "response_stream.hpp"

#include <gtest/gtest.h>

namespace vorn_test {
namespace {

constexpr const char* date = "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// Each field in fields must bring its own CRLF, since the one added here after them forms the
// blank line that ends the head.
std::string response(const std::string& status_line, const std::string& fields,
                     const std::string& body) {
    return status_line + "\r\n" + fields + "\r\n" + body;
}

// The length is computed from body, so ok("abc") declares 3. Text in extra follows the date and
// needs its own CRLF too.
std::string ok(const std::string& body, const std::string& extra = "") {
    return response("HTTP/1.1 200 OK",
                    "content-length: " + std::to_string(body.size()) + "\r\n" + date + extra, body);
}

// The checker is what the fault tests trust, so it must refuse every framing fault.
TEST(ResponseStreamCheck, AcceptsGoodFramingAndRefusesEachFault) {
    struct Case {
        const char* name;
        std::string bytes;
        Bodies bodies;
        bool good;
    };
    // Declares 61 bytes but carries none, as an answer to HEAD does. Read as a GET answer, two in
    // a row fail: the first would swallow 61 of the second's 76 bytes, leaving 15 that start no
    // response.
    const std::string head_only =
        response("HTTP/1.1 200 OK", std::string{"content-length: 61\r\n"} + date, "");
    // Good entries guard against a checker that refuses too much, the rest against one that lets a
    // broken rule pass. Under Bodies::either a declared body may be there or be absent, but "ab"
    // for a declared 3 is neither.
    const std::vector<Case> cases{
        {"empty stream", "", Bodies::present, true},
        {"two pipelined", ok("abc") + ok(""), Bodies::present, true},
        {"interim then final", "HTTP/1.1 100 Continue\r\n\r\n" + ok("x"), Bodies::present, true},
        {"head answers", head_only + head_only, Bodies::omitted, true},
        {"head answer taken as get", head_only + head_only, Bodies::present, false},
        {"get answer taken as head", ok("x"), Bodies::omitted, false},
        {"either kind, mixed", head_only + ok("x") + head_only, Bodies::either, true},
        {"either kind, body cut short", ok("abc").substr(0, ok("abc").size() - 1), Bodies::either,
         false},
        {"short body", ok("abc").substr(0, ok("abc").size() - 1), Bodies::present, false},
        {"bytes after close", ok("a", "connection: close\r\n") + ok("b"), Bodies::present, false},
        {"no length", response("HTTP/1.1 200 OK", date, ""), Bodies::present, false},
        {"two lengths",
         response("HTTP/1.1 200 OK",
                  std::string{"content-length: 0\r\ncontent-length: 0\r\n"} + date, ""),
         Bodies::present, false},
        {"no date", response("HTTP/1.1 404 Not Found", "content-length: 0\r\n", ""),
         Bodies::present, false},
        {"bad status line",
         response("HTTP/1.1 2000 OK", "content-length: 0\r\n" + std::string{date}, ""),
         Bodies::present, false},
        {"version 1.0",
         response("HTTP/1.0 200 OK", "content-length: 0\r\n" + std::string{date}, ""),
         Bodies::present, false},
        {"header without space", ok("", "x:y\r\n"), Bodies::present, false},
        {"header with two spaces", ok("", "x:  y\r\n"), Bodies::present, false},
        {"value with trailing blank", ok("", "x: y \r\n"), Bodies::present, false},
        {"list of lengths",
         response("HTTP/1.1 200 OK", "content-length: 1, 1\r\n" + std::string{date}, "a"),
         Bodies::present, false},
        {"transfer-encoding",
         response("HTTP/1.1 200 OK",
                  "content-length: 1\r\ntransfer-encoding: identity\r\n" + std::string{date}, "a"),
         Bodies::present, false},
        {"interim with a length", "HTTP/1.1 100 Continue\r\ncontent-length: 0\r\n\r\n" + ok(""),
         Bodies::present, false},
        {"empty reason", response("HTTP/1.1 200 ", "content-length: 0\r\n" + std::string{date}, ""),
         Bodies::present, false},
        {"control byte in value", ok("", "x: a\x01\r\n"), Bodies::present, false},
        {"head never ends", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n", Bodies::present, false},
        {"trailing garbage", ok("a") + "junk", Bodies::present, false},
    };
    for (const auto& c : cases) {
        StreamCheck check = check_response_stream(c.bytes, c.bodies);
        // EXPECT lets the remaining cases run after a mismatch; the name tells which entry failed.
        EXPECT_EQ(check.ok(), c.good) << c.name << ": " << check.fault;
    }
}

TEST(ResponseStreamCheck, ReportsEachResponse) {
    StreamCheck check = check_response_stream("HTTP/1.1 100 Continue\r\n\r\n" + ok("abc") +
                                              ok("", "connection: close\r\n"));
    ASSERT_TRUE(check.ok()) << check.fault;
    // Interim responses are listed as well, hence three entries. The assertion also protects the
    // indexing below.
    ASSERT_EQ(check.responses.size(), 3u);
    EXPECT_EQ(check.responses[0].status, 100);
    EXPECT_EQ(check.responses[1].content_length, 3u);
    // The closing response has to come last, as bytes after it would make the stream bad.
    EXPECT_TRUE(check.responses[2].closes);
}

}  // namespace
}  // namespace vorn_test
