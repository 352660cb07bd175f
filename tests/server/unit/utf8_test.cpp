/*
 * Checks UTF-8 validation at its edges: U+10FFFF is the last code point accepted, while truncated
 * sequences, stray continuation bytes, overlong forms such as C0 AF for a slash, and surrogates
 * such as ED A0 80 are refused.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn_browser_ui {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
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
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

}  // namespace
}  // namespace vorn_browser_ui
