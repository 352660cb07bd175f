#include "http/date_cache.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vorn_browser_ui {
namespace {

TEST(DateCache, FormatsTheImfFixdate) {
    EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(DateCache, SharedValueIsTheCurrentSecond) {
    DateCache date;
    std::string first;
    date.append_to(first);
    ASSERT_EQ(first.size(), DateCache::length);
    EXPECT_TRUE(std::regex_match(
        first, std::regex{R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)"}));
    std::string later{"x"};
    date.append_to(later);
    EXPECT_EQ(later.size(), DateCache::length + 1);
}

}  // namespace
}  // namespace vorn_browser_ui
