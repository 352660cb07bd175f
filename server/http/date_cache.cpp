#include "http/date_cache.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vorn_browser_ui {

namespace {

// The coarse clock costs no system call and is exact enough for a one-second field.
std::int64_t current_second() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec;
}

}  // namespace

std::string format_http_date(std::time_t unix_seconds) {
    static constexpr std::array<const char*, 7> day_names{"Sun", "Mon", "Tue", "Wed",
                                                          "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> month_names{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    sys_seconds time{seconds{unix_seconds}};
    sys_days day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss clock{time - day};
    std::array<char, DateCache::length + 1> text{};
    std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  day_names[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                  month_names[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return std::string{text.data(), DateCache::length};
}

void DateCache::refresh(std::int64_t second) {
    // Formatted before the sequence is taken, so that readers wait only for the four stores.
    Words packed{};
    std::string text = format_http_date(static_cast<std::time_t>(second));
    std::memcpy(packed.data(), text.data(), length);

    std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    // Another thread is already storing; its text is at most a moment old.
    if ((sequence & 1) != 0 ||
        !sequence_.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed)) {
        return;
    }
    // Release on each word keeps the odd sequence ahead of it: a reader that loads a new word
    // then also loads a sequence other than the one it started from.
    for (std::size_t i = 0; i < packed.size(); ++i) {
        words_[i].store(packed[i], std::memory_order_release);
    }
    second_.store(second, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}

char* DateCache::copy_to(char* out) {
    return copy_to(out, current_second());
}

char* DateCache::copy_to(char* out, std::int64_t unix_second) {
    if (second_.load(std::memory_order_acquire) != unix_second) {
        refresh(unix_second);
    }
    Words packed{};
    for (;;) {
        std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            continue;
        }
        // Acquire on each word keeps the second sequence load behind all of them.
        for (std::size_t i = 0; i < packed.size(); ++i) {
            packed[i] = words_[i].load(std::memory_order_acquire);
        }
        if (sequence_.load(std::memory_order_relaxed) == before) {
            break;
        }
    }
    std::memcpy(out, packed.data(), length);
    return out + length;
}

}  // namespace vorn_browser_ui
