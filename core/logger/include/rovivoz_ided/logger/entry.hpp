#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rovivoz_ided::logger {

// One record handed to the sink, which consumes it. The file is
// <log_dir>/<part1>[/<part2>[/<part3>]]/<MM>-<DD>.log (UTC date of logging) and the line is
// ts TAB aux TAB level TAB tags TAB message LF.
struct LogEntry {
    // One to three non-empty parts separated by '.'.
    std::string src;
    // Whitespace and ',' are removed from each; an empty list is written as "-".
    std::vector<std::string> tags;
    // At most 2048 bytes; tabs become spaces and line breaks "[BR]".
    std::string message;
    std::uint32_t aux = 0;
    // Seconds since 1970-01-01 UTC; 0: the sink substitutes the current time.
    std::uint32_t ts = 0;
    // 0 trace/debug, 10 info, 30 warn, 254 error.
    std::uint8_t level = 0;
};

}  // namespace rovivoz_ided::logger
