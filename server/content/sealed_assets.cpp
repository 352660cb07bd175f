/*
 * Selects the catalogue entries with large bodies, copies those bodies into several sealed regions
 * and hands the copies out again by entry. The entry list and each region's copies share one
 * order, so a position in the first is an index into the second. One process-wide instance holds
 * the sealed catalogue or the error that prevented it.
 */
#include "content/sealed_assets.hpp"

#include <algorithm>

namespace vorn_browser_ui {

std::expected<SealedAssets, std::error_code> SealedAssets::seal(
    std::span<const AssetEntry* const> entries, std::size_t min_body_bytes,
    SealedRegion::Pages pages, std::size_t replicas) {
    std::vector<const AssetEntry*> large;
    std::vector<std::string_view> bodies;
    for (const AssetEntry* entry : entries) {
        if (entry->data.size() >= min_body_bytes) {
            large.push_back(entry);
            bodies.push_back(entry->data);
        }
    }
    // At least one region must exist, since copy_of divides by their number and largest_body_bytes
    // reads the first.
    const std::size_t count = std::max<std::size_t>(replicas, 1);
    std::vector<SealedRegion> regions;
    regions.reserve(count);
    for (std::size_t made = 0; made < count; ++made) {
        auto region = SealedRegion::copy_of(bodies, pages);
        // One failed region fails the whole call; those already made are destroyed with the
        // vector.
        if (!region) {
            return std::unexpected{region.error()};
        }
        regions.push_back(std::move(*region));
    }
    return SealedAssets{std::move(large), std::move(regions)};
}

std::optional<std::string_view> SealedAssets::copy_of(const AssetEntry& entry) const {
    // Matches by address, so an equal entry stored elsewhere is not found.
    const auto found = std::ranges::find(entries_, &entry);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    // Per thread, so that taking turns shares no counter between the workers either.
    thread_local std::size_t turn = 0;
    // With four replicas a thread's successful lookups use 0, 1, 2, 3, then 0 again.
    const SealedRegion& replica = replicas_[turn++ % replicas_.size()];
    return replica.copies()[static_cast<std::size_t>(found - entries_.begin())];
}

bool SealedAssets::holds(std::string_view bytes) const {
    return std::ranges::any_of(
        replicas_, [bytes](const SealedRegion& replica) { return replica.holds(bytes); });
}

std::size_t SealedAssets::mapped_bytes() const {
    std::size_t mapped = 0;
    for (const SealedRegion& replica : replicas_) {
        mapped += replica.mapped_bytes();
    }
    return mapped;
}

std::size_t SealedAssets::largest_body_bytes() const {
    std::size_t largest = 0;
    for (std::string_view copy : replicas_.front().copies()) {
        largest = std::max(largest, copy.size());
    }
    return largest;
}

const std::expected<SealedAssets, std::error_code>& sealed_catalogue() {
    static const auto sealed = SealedAssets::seal(asset_catalogue(), SealedAssets::min_body_bytes,
                                                  SealedRegion::Pages::huge);
    return sealed;
}

}  // namespace vorn_browser_ui
