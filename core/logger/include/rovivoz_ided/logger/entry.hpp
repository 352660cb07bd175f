#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rovivoz_ided::logger {

// The level codes of a record, as written in its line. A record of any other code is written
// with that code and, when dropped, counted among the "other" drops.
inline constexpr std::uint8_t LEVEL_DEBUG = 0;  // trace and debug
inline constexpr std::uint8_t LEVEL_INFO = 10;
inline constexpr std::uint8_t LEVEL_WARN = 30;
inline constexpr std::uint8_t LEVEL_ERROR = 254;

// One record handed to the sink, which consumes it. The file is
// <log_dir>/<part1>[/<part2>[/<part3>]]/<MM>-<DD>.log (UTC date of logging) and the line is
// ts TAB aux TAB level TAB tags TAB message LF.
struct LogEntry {
    // The source: which component logged it, and so which file it goes to. One to three
    // non-empty parts separated by '.' ("vorn_browser_ui", "vorn.browser.ui"), each a
    // directory level under the log directory; the rate limit is kept per source.
    std::string src;
    // Whitespace and ',' are removed from each; an empty list is written as "-".
    std::vector<std::string> tags;
    // At most 2048 bytes; tabs become spaces and line breaks "[BR]".
    std::string message;
    // A number of the caller's own, written in the line's second column and otherwise
    // untouched (a request id, a count); 0 when there is none.
    std::uint32_t aux = 0;
    // The record's time in seconds since 1970-01-01 UTC, which also picks the daily file;
    // 0: the sink substitutes the current time.
    std::uint32_t ts = 0;
    // One of the LEVEL_ codes above.
    std::uint8_t level = LEVEL_DEBUG;
};

}  // namespace rovivoz_ided::logger
