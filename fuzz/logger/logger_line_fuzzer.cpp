// Feeds arbitrary records through the logger's line rendering, source validation and path
// building, and checks the properties the log files depend on.
//
// Input: the source name up to the first LF, then the tags ('|'-separated) up to the next,
// then "ts aux level" in decimal up to the next, then the message (any bytes).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "line_format.hpp"
#include "log_path.hpp"
#include "rovivoz_ided/logger.hpp"

namespace {

namespace fs = std::filesystem;
using rovivoz_ided::logger::LogEntry;
using rovivoz_ided::logger::LoggerError;
namespace detail = rovivoz_ided::logger::detail;

// Fixed, so that an input gives the same line on every run. It shows up in the ts column when the
// entry's own ts is 0.
constexpr std::uint32_t now = 1715644800;

// Aborting makes the fuzzer keep the input as a crash, and unlike assert it still works in builds
// with NDEBUG.
void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
}

// Without an LF, find gives npos and the clamp takes all that is left; the second clamp keeps the
// removal inside the view. "ab\ncd" yields "ab" and leaves "cd", while "ab" yields "ab" and leaves
// nothing.
std::string_view take_line(std::string_view& input) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    return line;
}

// Empty text means no tags, not one empty tag. Empty tags do arise between bars: "a||b" gives "a",
// "" and "b".
std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> tags;
    if (text.empty()) {
        return tags;
    }
    while (true) {
        const std::size_t bar = text.find('|');
        tags.emplace_back(text.substr(0, bar));
        if (bar == std::string_view::npos) {
            return tags;
        }
        text.remove_prefix(bar + 1);
    }
}

// Bad input gives 0 instead of an error, and the character after the parsed part is skipped
// whatever it is. Read as an 8-bit number, "300 7" overflows to 0 and leaves "7"; "x5" gives 0 and
// leaves "5".
template <typename Number>
Number take_number(std::string_view& text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)error;
    text.remove_prefix(std::min<std::size_t>(end - text.data() + 1, text.size()));
    return value;
}

LogEntry parse_entry(std::string_view input) {
    LogEntry entry;
    entry.src = take_line(input);
    entry.tags = split_tags(take_line(input));
    std::string_view numbers = take_line(input);
    entry.ts = take_number<std::uint32_t>(numbers);
    entry.aux = take_number<std::uint32_t>(numbers);
    entry.level = take_number<std::uint8_t>(numbers);
    entry.message = input;
    return entry;
}

// Moves on by one byte after a match, so overlapping matches would count separately: "aa" is found
// twice in "aaa".
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// Every line break becomes "[BR]" and a tab a space, so the escaped length follows from the
// counts of the breaks.
std::size_t escaped_length(std::string_view message) {
    // A lone LF or CR grows from 1 byte to 4, hence the 3. A CRLF pair is counted as both, 8
    // bytes, but becomes a single "[BR]", so 4 come off: "a\r\nb" gives 4 + 3 + 3 - 4 = 6.
    return message.size() + 3 * count(message, "\n") + 3 * count(message, "\r") -
           4 * count(message, "\r\n");
}

void check_line(const LogEntry& entry) {
    const std::string line = detail::render_line(entry, now);
    check(!line.empty() && line.back() == '\n', "the line ends with LF");
    check(count(line, "\n") == 1, "the line holds one LF");
    check(count(line, "\r") == 0, "the line holds no CR");
    // Must hold before the columns are indexed below: four tabs guarantee that columns[0] to
    // columns[4] exist.
    check(count(line, "\t") == 4, "the line has five columns");

    std::vector<std::string_view> columns;
    std::string_view rest = std::string_view(line).substr(0, line.size() - 1);
    for (std::size_t tab = rest.find('\t'); tab != std::string_view::npos; tab = rest.find('\t')) {
        columns.push_back(rest.substr(0, tab));
        rest.remove_prefix(tab + 1);
    }
    columns.push_back(rest);
    check(columns[0] == std::to_string(entry.ts != 0 ? entry.ts : now), "ts column");
    check(columns[1] == std::to_string(entry.aux), "aux column");
    check(columns[2] == std::to_string(entry.level), "level column");
    if (entry.tags.empty()) {
        check(columns[3] == "-", "no tags give -");
    } else {
        // Also demands that a comma inside a tag does not survive: the tags "a,b" and "c" must
        // give one comma, not two.
        check(count(columns[3], ",") == entry.tags.size() - 1, "one separator between tags");
        check(columns[3].find_first_of(" \t\n\v\f\r") == std::string_view::npos,
              "tags hold no ASCII whitespace");
    }
    check(columns[4].size() == escaped_length(entry.message), "message escaping length");
    // Left out for messages with line breaks, because each escaped break makes the text longer
    // than the message itself.
    if (entry.message.find_first_of("\r\n") == std::string::npos) {
        check(line.size() <= detail::line_capacity(entry), "line_capacity is enough");
    }
}

void check_source(const LogEntry& entry) {
    const auto parts = detail::validate_src(entry.src);
    if (!parts) {
        const auto kind = parts.error().kind();
        check(kind == LoggerError::Kind::InvalidSrc || kind == LoggerError::Kind::SrcTooDeep,
              "a bad name is InvalidSrc or SrcTooDeep");
        check(!parts.error().message().empty() && !parts.error().debug().empty(), "error texts");
        return;
    }
    check(*parts >= 1 && *parts <= detail::max_src_parts, "one to three parts");
    // Integer division drops the time of day: a ts of 86399 is still day 0, and 86400 is day 1,
    // 1970-01-02.
    const std::chrono::sys_days day{std::chrono::days(entry.ts / 86400)};
    const fs::path log_dir = "/logs";
    const fs::path path = detail::source_file_path(log_dir, entry.src, day);
    check(path.lexically_normal() == path, "the path has no . or .. steps");
    // Compares the names alone, without touching the file system, so /logs need not exist.
    const fs::path relative = path.lexically_relative(log_dir);
    check(!relative.empty() && *relative.begin() != "..", "the path stays under log_dir");
    // A relative path such as a/b/01-02.log has three elements and therefore needs a source of two
    // parts.
    check(static_cast<std::size_t>(std::distance(relative.begin(), relative.end())) == *parts + 1,
          "one directory per part, then the file");
    const std::string name = relative.filename().native();
    check(name == detail::day_file_name(day), "the file is the day's");
    check(name.size() == 9 && name[2] == '-' && name.ends_with(".log"), "MM-DD.log");
    // The checks above do not prove that these characters are digits; stoul throws if none can be
    // read, and the uncaught exception ends the run like a failed check.
    const unsigned month = std::stoul(name.substr(0, 2));
    const unsigned day_of_month = std::stoul(name.substr(3, 2));
    check(month >= 1 && month <= 12 && day_of_month >= 1 && day_of_month <= 31, "a real date");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LogEntry entry = parse_entry(std::string_view(reinterpret_cast<const char*>(data), size));
    // Rendering is checked for every input, even one whose source name check_source then finds to
    // be refused.
    check_line(entry);
    check_source(entry);
    return 0;
}
