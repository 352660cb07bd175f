#include "http/date_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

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

TEST(DateCache, FollowsTheClockEitherWay) {
    DateCache date;
    // Forward a second, forward a day, then back as a clock set back would go.
    for (std::int64_t second : {784111777, 784111778, 784198178, 784111777}) {
        std::string text(DateCache::length, '#');
        date.copy_to(text.data(), second);
        EXPECT_EQ(text, format_http_date(second));
    }
}

// Seconds one step apart differ in each 8-byte word of their text (the day name and day, the
// month and year, the hour, the last digit), and no two share a month, so a copy that mixes the
// words of two of them is none of them.
constexpr std::int64_t step = (32 * 24 * 3600) + 3600 + 60 + 11;
constexpr std::int64_t first_second = 784111777;

std::vector<std::string> stepped_texts(int count) {
    std::vector<std::string> texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        texts.push_back(format_http_date(first_second + (i * step)));
    }
    return texts;
}

bool differs_in_every_word(const std::string& a, const std::string& b) {
    for (std::size_t at = 0; at < DateCache::length; at += 8) {
        if (a.compare(at, 8, b, at, 8) == 0) {
            return false;
        }
    }
    return true;
}

struct ReaderFinding {
    long copies = 0;
    long mixed = 0;
    std::string first_mixed;
};

// Many threads copy the text while the clock moves on under them; any of them may be the one
// that notices the new second and stores it, as the server's workers are.
TEST(DateCache, ReadersNeverSeeAMixOfTwoSeconds) {
    constexpr int seconds = 20000;
    constexpr int readers = 8;
    const std::vector<std::string> texts = stepped_texts(seconds);
    for (int i = 1; i < seconds; ++i) {
        ASSERT_TRUE(differs_in_every_word(texts[i - 1], texts[i])) << texts[i];
    }
    const std::unordered_set<std::string> published(texts.begin(), texts.end());

    DateCache date;
    std::atomic<std::int64_t> clock{first_second};
    std::atomic<bool> done{false};
    std::latch started{readers + 1};
    std::vector<ReaderFinding> findings(readers);
    std::vector<std::jthread> threads;
    threads.reserve(readers);
    for (ReaderFinding& finding : findings) {
        threads.emplace_back([&, &finding = finding] {
            started.arrive_and_wait();
            std::string text(DateCache::length, '#');
            while (!done.load(std::memory_order_relaxed)) {
                date.copy_to(text.data(), clock.load(std::memory_order_relaxed));
                ++finding.copies;
                if (!published.contains(text) && finding.mixed++ == 0) {
                    finding.first_mixed = text;
                }
            }
        });
    }
    started.arrive_and_wait();
    std::string text(DateCache::length, '#');
    for (int i = 1; i < seconds; ++i) {
        clock.store(first_second + (i * step), std::memory_order_relaxed);
        date.copy_to(text.data(), first_second + (i * step));
    }
    done.store(true, std::memory_order_relaxed);
    threads.clear();

    for (const ReaderFinding& finding : findings) {
        EXPECT_EQ(finding.mixed, 0)
            << "among " << finding.copies << " copies; the first: \"" << finding.first_mixed << '"';
    }
}

}  // namespace
}  // namespace vorn_browser_ui
