#include "path_cache.hpp"

#include <utility>

namespace rovivoz_ided::logger::detail {

std::shared_ptr<const std::filesystem::path> SourcePathCache::find(std::string_view src,
                                                                   std::chrono::sys_days day) {
    std::lock_guard lock(mutex_);
    if (day != day_) {
        return nullptr;
    }
    const auto found = paths_.find(src);
    return found == paths_.end() ? nullptr : found->second;
}

void SourcePathCache::store(std::string_view src, std::chrono::sys_days day,
                            std::shared_ptr<const std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    if (day != day_ || paths_.size() >= MAX_ENTRIES) {
        paths_.clear();
        day_ = day;
    }
    paths_.insert_or_assign(std::string(src), std::move(path));
}

}  // namespace rovivoz_ided::logger::detail
