#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rovivoz_ided::logger::detail {

// The file path of each recently seen valid source for the current UTC day, so that `log`
// neither validates nor builds a path for a source it already knows. Emptied when the day
// changes, and when it grows past its bound (a flood of distinct names must not grow memory).
class SourcePathCache {
  public:
    static constexpr std::size_t max_entries = 1024;

    // Appends the cached path to `out`; false when `src` has not been stored for `day`.
    bool append_path(std::string_view src, std::chrono::sys_days day, std::string& out);
    void store(std::string_view src, std::chrono::sys_days day, std::string path);

  private:
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::mutex mutex_;
    std::chrono::sys_days day_{};
    std::unordered_map<std::string, std::string, TransparentHash, std::equal_to<>> paths_;
};

}  // namespace rovivoz_ided::logger::detail
