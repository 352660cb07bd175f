/*
 * Checks the text of a response head: the status line and handler's headers come first, then the
 * length, date and connection lines and the blank line that ends it.
 */
#include "http/response_head.hpp"
#include "http/date_cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn_browser_ui {
namespace {

TEST(ResponseHead, WritesStatusHeadersLengthDateAndConnection) {
    DateCache date;
    Response response;
    response.status = boost::beast::http::status::not_found;
    response.headers.set("content-type", "text/plain");
    response.body = Body::borrowed("Not found");
    // Starts the buffer non-empty to show that writing replaces its content instead of appending
    // to it.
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
    // The body is empty, so a length derived from it would be 0; the handler's 42 must stand
    // alone.
    response.headers.set("content-length", "42");
    std::string head;
    write_response_head(head, response, date, ConnectionHeader::keep_alive);
    EXPECT_NE(head.find("content-length: 42\r\n"), std::string::npos);
    EXPECT_EQ(head.find("content-length: 0"), std::string::npos);
    EXPECT_NE(head.find("connection: keep-alive\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn_browser_ui
