/*
 * Appends each head at used_ in one mapping and returns a view of the copy, moving to a fresh
 * mapping when the remaining room is too small. That step unmaps the old region, so views from
 * earlier keep calls must not be read afterwards.
 */
#include "io/head_arena.hpp"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace vorn_browser_ui {

HeadArena::HeadArena(HeadArena&& other) noexcept
    : region_{std::exchange(other.region_, nullptr)}, used_{std::exchange(other.used_, 0)} {}

HeadArena& HeadArena::operator=(HeadArena&& other) noexcept {
    if (this != &other) {
        unmap();
        region_ = std::exchange(other.region_, nullptr);
        used_ = std::exchange(other.used_, 0);
    }
    return *this;
}

HeadArena::~HeadArena() {
    unmap();
}

std::optional<std::string_view> HeadArena::keep(std::string_view head) {
    if (head.size() > region_bytes) {
        return std::nullopt;
    }
    // used_ never exceeds region_bytes, so the subtraction cannot wrap. With 65000 bytes used, 536
    // are left and a 600-byte head starts a new region.
    if ((region_ == nullptr || region_bytes - used_ < head.size()) && !map_fresh_region()) {
        return std::nullopt;
    }
    char* copy = region_ + used_;
    std::memcpy(copy, head.data(), head.size());
    used_ += head.size();
    return std::string_view{copy, head.size()};
}

bool HeadArena::map_fresh_region() {
    // This also resets used_, so a failed mmap leaves an empty arena that a later keep can map
    // again.
    unmap();
    void* fresh =
        ::mmap(nullptr, region_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) {
        return false;
    }
    region_ = static_cast<char*>(fresh);
    return true;
}

void HeadArena::unmap() noexcept {
    if (region_ != nullptr) {
        ::munmap(region_, region_bytes);
    }
    region_ = nullptr;
    used_ = 0;
}

}  // namespace vorn_browser_ui
