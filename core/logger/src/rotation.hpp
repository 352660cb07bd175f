#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace rovivoz_ided::logger::detail {

// Moves a closed, full file out of the way: <file>.N is deleted, <file>.i becomes <file>.i+1
// from N-1 down to 1 (failures of these steps are ignored), then <file> becomes <file>.1, whose
// failure is returned. With N = 0 nothing is renamed and the file keeps its name.
std::expected<void, std::error_code> rotate_generations(const std::filesystem::path& path,
                                                        std::uint64_t max_rotated_files);

}  // namespace rovivoz_ided::logger::detail
