/*
 * Looks up and replaces paths under one mutex; a single day_ covers the whole map, so entries
 * carry no date.
 */
#include "path_cache.hpp"

#include <utility>

namespace rovivoz_ided::logger::detail {

bool SourcePathCache::append_path(std::string_view src, std::chrono::sys_days day,
                                  std::string& out) {
    std::lock_guard lock(mutex_);
    if (day != day_) {
        return false;
    }
    const auto found = paths_.find(src);
    if (found == paths_.end()) {
        return false;
    }
    out += found->second;
    return true;
}

void SourcePathCache::store(std::string_view src, std::chrono::sys_days day, std::string path) {
    std::lock_guard lock(mutex_);
    // A full map is emptied even when src is already in it, and an earlier day clears it just as a
    // later one does.
    if (day != day_ || paths_.size() >= max_entries) {
        paths_.clear();
        day_ = day;
    }
    paths_.insert_or_assign(std::string(src), std::move(path));
}

}  // namespace rovivoz_ided::logger::detail
