/*
 * Copies byte strings into one anonymous mapping and then makes it read-only. copy_of sums the
 * page-rounded sizes, maps and advises the span, copies the pieces and calls mprotect last, since
 * a write after that would fault. The region owns the mapping as soon as it exists, so a later
 * error return unmaps it through the destructor. The views in copies_ point into the mapping and
 * end with it.
 */
#include "io/sealed_region.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vorn_browser_ui {

namespace {

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

std::size_t small_page_bytes() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The step must not be zero. With step 4096, 5000 gives 8192, while 4096 and 0 stay as they are.
std::size_t round_up(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

std::unexpected<std::error_code> last_error() {
    return std::unexpected{std::error_code{errno, std::system_category()}};
}

// A fresh read-write mapping of `size` bytes that starts on a multiple of `alignment`: one
// alignment more is mapped and the ends outside the aligned span are given back.
std::expected<char*, std::error_code> map_aligned(std::size_t size, std::size_t alignment) {
    // mmap already starts on a small page, so only a larger alignment needs the slack.
    const std::size_t extra = alignment > small_page_bytes() ? alignment : 0;
    void* raw =
        ::mmap(nullptr, size + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return last_error();
    }
    const auto raw_start = reinterpret_cast<std::uintptr_t>(raw);
    // For 2 MiB at a 2 MiB alignment, 4 MiB are mapped; if raw lies 1 MiB past a boundary, 1 MiB
    // is trimmed in front and 1 MiB behind. Without slack raw is already aligned and before is 0,
    // so after cannot wrap.
    const std::uintptr_t start = round_up(raw_start, alignment);
    const std::size_t before = start - raw_start;
    const std::size_t after = extra - before;
    if (before != 0) {
        ::munmap(raw, before);
    }
    // The addresses are page arithmetic on the mapping's own bounds.
    // NOLINTBEGIN(performance-no-int-to-ptr)
    if (after != 0) {
        ::munmap(reinterpret_cast<void*>(start + size), after);
    }
    return reinterpret_cast<char*>(start);
    // NOLINTEND(performance-no-int-to-ptr)
}

std::size_t copied_size(std::span<const std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) {
        size += round_up(piece.size(), small_page_bytes());
    }
    return size;
}

}  // namespace

std::expected<SealedRegion, std::error_code> SealedRegion::copy_of(
    std::span<const std::string_view> pieces, Pages pages) {
    const std::size_t alignment = pages == Pages::huge ? huge_page_bytes : small_page_bytes();
    // With 4 KiB pages, pieces of 5000 and 100 bytes take 8192 + 4096 = 12288 bytes, which
    // Pages::huge rounds up to 2 MiB.
    const std::size_t size = round_up(copied_size(pieces), alignment);
    SealedRegion region{nullptr, 0};
    if (size != 0) {
        auto base = map_aligned(size, alignment);
        if (!base) {
            return std::unexpected{base.error()};
        }
        region = SealedRegion{*base, size};
    }
    // Small pages need no advice where the kernel has no huge pages at all.
    if (size != 0 && pages == Pages::huge && ::madvise(region.base_, size, MADV_HUGEPAGE) != 0) {
        return last_error();
    }
    if (size != 0 && pages == Pages::small) {
        ::madvise(region.base_, size, MADV_NOHUGEPAGE);
    }

    region.copies_.reserve(pieces.size());
    std::size_t offset = 0;
    for (std::string_view piece : pieces) {
        char* copy = region.base_ + offset;
        if (!piece.empty()) {
            std::memcpy(copy, piece.data(), piece.size());
        }
        // An empty piece gets a null view and takes no space, but keeps copies_ in step with
        // pieces.
        region.copies_.emplace_back(piece.empty() ? nullptr : copy, piece.size());
        // The same rounding as in copied_size, so the copies cannot run past the mapping.
        offset += round_up(piece.size(), small_page_bytes());
    }
    if (size != 0 && ::mprotect(region.base_, size, PROT_READ) != 0) {
        return last_error();
    }
    return region;
}

SealedRegion::SealedRegion(SealedRegion&& other) noexcept
    : base_{std::exchange(other.base_, nullptr)},
      size_{std::exchange(other.size_, 0)},
      copies_{std::move(other.copies_)} {}

SealedRegion& SealedRegion::operator=(SealedRegion&& other) noexcept {
    if (this != &other) {
        unmap();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        // The mapping keeps its address in a move, so the views stay valid under the new owner.
        copies_ = std::move(other.copies_);
    }
    return *this;
}

SealedRegion::~SealedRegion() {
    unmap();
}

bool SealedRegion::holds(std::string_view bytes) const {
    if (bytes.empty() || base_ == nullptr) {
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const auto base = reinterpret_cast<std::uintptr_t>(base_);
    // The earlier tests keep both subtractions from wrapping: at offset 8000 of 8192, 192 bytes
    // fit and 200 do not.
    return start >= base && start - base <= size_ && bytes.size() <= size_ - (start - base);
}

// Leaves copies_ alone, with views that now dangle: the caller must replace or destroy the vector
// next.
void SealedRegion::unmap() noexcept {
    if (base_ != nullptr) {
        ::munmap(base_, size_);
    }
    base_ = nullptr;
    size_ = 0;
}

}  // namespace vorn_browser_ui
