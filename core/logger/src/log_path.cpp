/*
 * Turns a dotted source name into the path of its daily log file. Both validate_src and
 * source_file_path walk the name through for_each_part, so the parts that were checked are the
 * very ones that become directories.
 */
#include "log_path.hpp"

#include <string>

namespace rovivoz_ided::logger::detail {
namespace {

// Empty parts are visited too: "a..b" gives "a", "" and "b", and "a." ends with "".
template <typename Visit>
void for_each_part(std::string_view src, Visit visit) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = src.find('.', start);
        visit(src.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            return;
        }
        start = dot + 1;
    }
}

bool holds_forbidden_byte(std::string_view part) {
    // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
    return part.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// Holds for values below 100 only: 7 gives "07".
void append_two_digits(std::string& out, unsigned value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::expected<std::size_t, LoggerError> validate_src(std::string_view src) {
    if (src.empty()) {
        return std::unexpected(LoggerError::invalid_src(std::string(src)));
    }
    std::size_t parts = 0;
    bool empty_part = false;
    bool forbidden_byte = false;
    for_each_part(src, [&](std::string_view part) {
        ++parts;
        empty_part = empty_part || part.empty();
        forbidden_byte = forbidden_byte || holds_forbidden_byte(part);
    });
    // Tested before the depth, so "a..b.c", with four parts, is reported as invalid rather than
    // too deep.
    if (empty_part || forbidden_byte) {
        return std::unexpected(LoggerError::invalid_src(std::string(src)));
    }
    if (parts > max_src_parts) {
        return std::unexpected(LoggerError::src_too_deep(std::string(src), parts));
    }
    return parts;
}

std::string day_file_name(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    std::string name;
    name.reserve(9);
    append_two_digits(name, static_cast<unsigned>(date.month()));
    name += '-';
    append_two_digits(name, static_cast<unsigned>(date.day()));
    name += ".log";
    return name;
}

std::filesystem::path source_file_path(const std::filesystem::path& log_dir, std::string_view src,
                                       std::chrono::sys_days day) {
    std::filesystem::path path = log_dir;
    // No part can be "." or "..", since dots separate parts, and a part starting with '/' would
    // replace the whole path.
    for_each_part(src, [&](std::string_view part) { path /= part; });
    path /= day_file_name(day);
    return path;
}

}  // namespace rovivoz_ided::logger::detail
