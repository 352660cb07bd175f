#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorn_browser_ui {

// The last few renderings of the dashboard page, by prefix: a proxy sends the same prefix with
// every request, so a page is rendered once per prefix instead of once per request. Bounded in
// entries (the least recently used one makes room) and in the size of each: a page for a longer
// prefix is rendered for its request and not kept, or a client could fill the cache with pages
// as large as a request head allows. A hit allocates nothing; the shared rendering outlives its
// entry for as long as a response still holds it. Not thread-safe: one cache per thread.
class PageCache {
  public:
    static constexpr std::size_t capacity = 16;
    static constexpr std::size_t max_kept_prefix_bytes = 128;

    using Render = std::string (*)(std::string_view prefix);

    explicit PageCache(Render render) : render_{render} {}

    std::shared_ptr<const std::string> page_for(std::string_view prefix);

  private:
    struct Entry {
        std::string prefix;
        std::shared_ptr<const std::string> page;
        std::uint64_t last_use = 0;
    };

    Entry* find(std::string_view prefix);
    Entry& room_for_one_more();

    Render render_;
    std::array<Entry, capacity> entries_;
    std::size_t used_ = 0;
    std::uint64_t clock_ = 0;
};

}  // namespace vorn_browser_ui
