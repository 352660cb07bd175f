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
// any thread copy it without a lock; the first reader to notice a new second formats it.
//
// The text is published under a sequence lock whose every shared word is an atomic: the writer
// stores the words with release, readers load them with acquire, so no stand-alone fence is
// needed and ThreadSanitizer sees the whole ordering. On x86-64 these are plain moves, as
// relaxed ones would be. A reader that catches a writer half-way sees the sequence change and
// copies again, however long it was held up, which an index into reused buffers cannot promise.
class DateCache {
  public:
    static constexpr std::size_t length = 29;

    // Writes the text of the current second's length bytes at out; returns the end of them.
    char* copy_to(char* out);
    // The same for unix_second, as though the clock read it.
    char* copy_to(char* out, std::int64_t unix_second);

  private:
    using Words = std::array<std::uint64_t, 4>;

    void refresh(std::int64_t second);

    std::atomic<std::uint64_t> sequence_{0};  // odd while a writer is storing the words
    std::atomic<std::int64_t> second_{-1};
    std::array<std::atomic<std::uint64_t>, 4> words_{};
};

}  // namespace vorn_browser_ui
