#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace vorn_browser_ui {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a Unix time.
std::string format_http_date(std::time_t unix_seconds);

// The Date header value, formatted once per second and shared by every connection. Readers on
// any thread copy it without a lock (a sequence lock over atomic words); the first reader to
// notice a new second formats it.
class DateCache {
  public:
    static constexpr std::size_t length = 29;

    // Writes the text's length bytes at out; returns the end of them.
    char* copy_to(char* out);

  private:
    void refresh(std::int64_t second);

    std::atomic<std::uint64_t> sequence_{0};  // odd while a writer is updating the text
    std::atomic<std::int64_t> second_{-1};
    std::array<std::atomic<std::uint64_t>, 4> words_{};
};

}  // namespace vorn_browser_ui
