#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "rovivoz_ided/logger/errors.hpp"

namespace rovivoz_ided::logger::detail {

inline constexpr std::size_t max_src_parts = 3;

// Checks run in this order: empty name, empty part, a part holding '/', '\' or NUL, then more
// than three parts. A NUL would end the name early in the system call and so name another
// file. Answers the number of parts.
std::expected<std::size_t, LoggerError> validate_src(std::string_view src);

// "<MM>-<DD>.log" of the given UTC day.
std::string day_file_name(std::chrono::sys_days day);

// <log_dir>/<part1>[/<part2>[/<part3>]]/<MM>-<DD>.log for a source that passed validate_src.
std::filesystem::path source_file_path(const std::filesystem::path& log_dir, std::string_view src,
                                       std::chrono::sys_days day);

}  // namespace rovivoz_ided::logger::detail
