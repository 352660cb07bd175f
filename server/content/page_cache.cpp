/*
 * Serves a page from its entry or renders it on a miss, stamping entries from a growing counter so
 * that the smallest stamp marks the least recently used one.
 */
#include "content/page_cache.hpp"

#include <algorithm>

namespace vorn_browser_ui {

std::shared_ptr<const std::string> PageCache::page_for(std::string_view prefix) {
    if (Entry* hit = find(prefix)) {
        hit->last_use = ++clock_;
        return hit->page;
    }
    // Rendering comes before an entry is claimed, so a render that throws leaves the cache as it
    // was.
    auto page = std::make_shared<const std::string>(render_(prefix));
    if (prefix.size() > max_kept_prefix_bytes) {
        return page;
    }
    Entry& entry = room_for_one_more();
    entry.prefix.assign(prefix);
    entry.page = page;
    entry.last_use = ++clock_;
    return page;
}

PageCache::Entry* PageCache::find(std::string_view prefix) {
    for (std::size_t i = 0; i < used_; ++i) {
        if (entries_[i].prefix == prefix) {
            return &entries_[i];
        }
    }
    return nullptr;
}

PageCache::Entry& PageCache::room_for_one_more() {
    if (used_ < capacity) {
        return entries_[used_++];
    }
    // All entries are in use by now, so the scan compares real stamps only.
    return *std::ranges::min_element(entries_, {}, &Entry::last_use);
}

}  // namespace vorn_browser_ui
