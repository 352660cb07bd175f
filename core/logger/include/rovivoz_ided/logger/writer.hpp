#pragma once

#include <cstdint>
#include <filesystem>

namespace rovivoz_ided::logger {

// The writer thread "vorn-logger" owns every log file; its workings are internal. A file is
// rotated once its size reaches max_file_bytes: <file>.1 is the newest generation and
// <file>.<max_rotated_files> the oldest.

// `path` with "." and `n` appended to its last component: 05-14.log, 3 -> 05-14.log.3.
std::filesystem::path rotated_path(const std::filesystem::path& path, std::uint64_t n);

}  // namespace rovivoz_ided::logger
