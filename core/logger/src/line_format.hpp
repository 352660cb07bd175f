#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rovivoz_ided/logger/entry.hpp"

namespace rovivoz_ided::logger::detail {

// The tag with every Unicode whitespace character and every ',' removed. Bytes that are not
// valid UTF-8 are kept as they are.
void append_clean_tag(std::string& out, std::string_view tag);

// The message with tab as space and LF, CR LF and a lone CR each as "[BR]".
void append_escaped_message(std::string& out, std::string_view message);

// Appends the complete line, LF included; a ts of 0 is written as `now_secs`.
void append_line(std::string& out, const LogEntry& entry, std::uint32_t now_secs);
std::string render_line(const LogEntry& entry, std::uint32_t now_secs);

// Enough for the line of `entry` unless its message holds line breaks to expand.
std::size_t line_capacity(const LogEntry& entry);

}  // namespace rovivoz_ided::logger::detail
