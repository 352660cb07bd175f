#include "rotation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "rovivoz_ided/logger/writer.hpp"

namespace rovivoz_ided::logger {

std::filesystem::path rotated_path(const std::filesystem::path& path, std::uint64_t n) {
    std::filesystem::path rotated = path;
    rotated += "." + std::to_string(n);
    return rotated;
}

namespace detail {
namespace {

// The name itself: a link is there even when what it leads to is not, and is moved or deleted
// as a name (rename and unlink never follow the last component), never what it leads to. A
// failed query counts as absence.
bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<void, std::error_code> rotate_generations(const std::filesystem::path& path,
                                                        std::uint64_t max_rotated_files) {
    if (max_rotated_files == 0) {
        return {};
    }
    if (const auto oldest = rotated_path(path, max_rotated_files); path_exists(oldest)) {
        (void)::unlink(oldest.c_str());
    }
    for (std::uint64_t i = max_rotated_files - 1; i >= 1; --i) {
        if (const auto from = rotated_path(path, i); path_exists(from)) {
            (void)std::rename(from.c_str(), rotated_path(path, i + 1).c_str());
        }
    }
    if (path_exists(path) && std::rename(path.c_str(), rotated_path(path, 1).c_str()) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return {};
}

}  // namespace detail
}  // namespace rovivoz_ided::logger
