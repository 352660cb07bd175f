#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorn_browser_ui {

// Copies of byte strings in one private anonymous mapping that is read-only once they are in:
// nothing can change them, and they stay mapped until the region is destroyed. That makes their
// pages safe to hand to the kernel by reference (vmsplice), where a socket may hold them long
// after the send. Each copy starts on a page of its own, so that it spans the fewest pages.
class SealedRegion {
  public:
    enum class Pages {
        // Backed by transparent huge pages where the kernel grants them: the mapping is aligned
        // to 2 MiB and advised MADV_HUGEPAGE.
        huge,
        // Ordinary 4 KiB pages (MADV_NOHUGEPAGE), whatever the system's default.
        small,
    };

    // Fails (and maps nothing) when the mapping, the advice or the sealing is refused.
    static std::expected<SealedRegion, std::error_code> copy_of(
        std::span<const std::string_view> pieces, Pages pages);

    SealedRegion(SealedRegion&& other) noexcept;
    SealedRegion& operator=(SealedRegion&& other) noexcept;
    SealedRegion(const SealedRegion&) = delete;
    SealedRegion& operator=(const SealedRegion&) = delete;
    ~SealedRegion();

    // The copies, in the order of the pieces.
    std::span<const std::string_view> copies() const { return copies_; }
    // The bytes lie wholly inside the region (an empty view never does).
    bool holds(std::string_view bytes) const;
    std::size_t mapped_bytes() const { return size_; }

  private:
    SealedRegion(char* base, std::size_t size) : base_{base}, size_{size} {}
    void unmap() noexcept;

    char* base_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::string_view> copies_;
};

}  // namespace vorn_browser_ui
