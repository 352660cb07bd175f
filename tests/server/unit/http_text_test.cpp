/*
 * Checks the text helpers that HTTP handling rests on: UTF-8 validation, the HTTP/2 preface check,
 * the date text and the response head. The date and head meet in write_response_head, which takes
 * a Response and a DateCache and fills a string supplied by the caller.
 */
#include "http/http2_preface.hpp"
#include "http/date_cache.hpp"
#include "http/response_head.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace vorn_browser_ui {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The refused rows each break a rule: \xc0\xaf and \xe0\x80\xaf are overlong forms of a slash,
    // \xed\xa0\x80 is the surrogate U+D800, and \xf4\x90\x80\x80 is U+110000, one past the last
    // code point, which \xf4\x8f\xbf\xbf encodes. The others are cut short, a stray continuation
    // byte, or \xff, which no sequence may hold.
    const std::vector<Case> cases{
        {"", true},
        {"plain/ascii.css", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xff", false},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xe2\x82", false},
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Http2Preface, DecidesAtTheFirstDifferingByte) {
    EXPECT_EQ(check_http2_preface(""), PrefaceVerdict::need_more);
    EXPECT_EQ(check_http2_preface("PRI * HTTP/2"), PrefaceVerdict::need_more);
    EXPECT_EQ(check_http2_preface("GE"), PrefaceVerdict::http1);
    EXPECT_EQ(check_http2_preface("PRX"), PrefaceVerdict::http1);
    EXPECT_EQ(check_http2_preface("PRI * HTTP/1.1\r\n"), PrefaceVerdict::http1);
    EXPECT_EQ(check_http2_preface(http2_preface), PrefaceVerdict::http2);
    EXPECT_EQ(check_http2_preface(std::string{http2_preface} + "more"), PrefaceVerdict::http2);
}

TEST(DateCache, FormatsTheImfFixdate) {
    EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // A leap day in a century year, which exists because 2000 divides by 400.
    EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(DateCache, SharedValueIsTheCurrentSecond) {
    DateCache date;
    std::string first;
    date.append_to(first);
    ASSERT_EQ(first.size(), DateCache::length);
    EXPECT_TRUE(std::regex_match(
        first, std::regex{R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)"}));
    // The byte already there must survive, hence length + 1: append_to adds to the string and does
    // not replace it.
    std::string later{"x"};
    date.append_to(later);
    EXPECT_EQ(later.size(), DateCache::length + 1);
}

TEST(ResponseHead, WritesStatusHeadersLengthDateAndConnection) {
    DateCache date;
    Response response;
    response.status = boost::beast::http::status::not_found;
    response.headers.set("content-type", "text/plain");
    response.body = Body::borrowed("Not found");
    // Old content must be gone afterwards; had the new head been appended to it, the starts_with
    // check would fail.
    std::string head = "left over from the last response";
    write_response_head(head, response, date, ConnectionHeader::close);
    EXPECT_TRUE(
        head.starts_with("HTTP/1.1 404 Not Found\r\ncontent-type: text/plain\r\n"
                         "content-length: 9\r\ndate: "))
        << head;
    EXPECT_TRUE(head.ends_with(" GMT\r\nconnection: close\r\n\r\n")) << head;
}

TEST(ResponseHead, KeepsAContentLengthTheHandlerSet) {
    DateCache date;
    Response response;
    // The body is empty, so a computed length would be 0. Finding 42 and no 0 shows that the
    // handler's value is neither replaced nor joined by a second one.
    response.headers.set("content-length", "42");
    std::string head;
    write_response_head(head, response, date, ConnectionHeader::keep_alive);
    EXPECT_NE(head.find("content-length: 42\r\n"), std::string::npos);
    EXPECT_EQ(head.find("content-length: 0"), std::string::npos);
    EXPECT_NE(head.find("connection: keep-alive\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn_browser_ui
