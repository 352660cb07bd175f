#include "http/date_cache.hpp"

#include <gtest/gtest.h>

#include <ctime>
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
    const std::time_t before = std::time(nullptr);
    // Exactly length bytes are written: the guard byte behind them stays.
    std::string text(DateCache::length + 1, '#');
    EXPECT_EQ(date.copy_to(text.data()), text.data() + DateCache::length);
    EXPECT_EQ(text.back(), '#');
    text.pop_back();
    EXPECT_TRUE(std::regex_match(
        text, std::regex{R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)"}));
    EXPECT_TRUE(text == format_http_date(before) || text == format_http_date(before + 1)) << text;
}

}  // namespace
}  // namespace vorn_browser_ui
