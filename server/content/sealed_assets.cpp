#include "content/sealed_assets.hpp"

#include <algorithm>

namespace vorn_browser_ui {

std::expected<SealedAssets, std::error_code> SealedAssets::seal(
    std::span<const AssetEntry* const> entries, std::size_t min_body_bytes,
    SealedRegion::Pages pages) {
    std::vector<const AssetEntry*> large;
    std::vector<std::string_view> bodies;
    for (const AssetEntry* entry : entries) {
        if (entry->data.size() >= min_body_bytes) {
            large.push_back(entry);
            bodies.push_back(entry->data);
        }
    }
    auto region = SealedRegion::copy_of(bodies, pages);
    if (!region) {
        return std::unexpected{region.error()};
    }
    return SealedAssets{std::move(large), std::move(*region)};
}

std::optional<std::string_view> SealedAssets::copy_of(const AssetEntry& entry) const {
    const auto found = std::ranges::find(entries_, &entry);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return region_.copies()[static_cast<std::size_t>(found - entries_.begin())];
}

std::size_t SealedAssets::largest_body_bytes() const {
    std::size_t largest = 0;
    for (std::string_view copy : region_.copies()) {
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
