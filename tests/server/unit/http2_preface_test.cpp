/*
 * Checks how check_http2_preface sorts the first bytes of a connection into HTTP/2, HTTP/1 or too
 * few to tell.
 */
#include "http/http2_preface.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn_browser_ui {
namespace {

TEST(Http2Preface, DecidesAtTheFirstDifferingByte) {
    EXPECT_EQ(check_http2_preface(""), PrefaceVerdict::need_more);
    EXPECT_EQ(check_http2_preface("PRI * HTTP/2"), PrefaceVerdict::need_more);
    EXPECT_EQ(check_http2_preface("GE"), PrefaceVerdict::http1);
    EXPECT_EQ(check_http2_preface("PRX"), PrefaceVerdict::http1);
    // Agrees with the preface up to "HTTP/" and parts from it at the version digit.
    EXPECT_EQ(check_http2_preface("PRI * HTTP/1.1\r\n"), PrefaceVerdict::http1);
    EXPECT_EQ(check_http2_preface(http2_preface), PrefaceVerdict::http2);
    EXPECT_EQ(check_http2_preface(std::string{http2_preface} + "more"), PrefaceVerdict::http2);
}

}  // namespace
}  // namespace vorn_browser_ui
