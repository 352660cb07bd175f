#pragma once

#include "content/asset_catalogue.hpp"
#include "io/sealed_region.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorn_browser_ui {

// Copies of the catalogue's large bodies in sealed memory, backed by huge pages where the kernel
// grants them, so that connections can send them without copying them (ZeroCopySend); the
// compiled-in bytes sit in the program image's ordinary pages.
class SealedAssets {
  public:
    // Below this size the extra calls of a zero-copy send cost more than the copy they save.
    static constexpr std::size_t min_body_bytes = 64 * 1024;

    // Copies the bodies of the entries of at least min_body_bytes.
    static std::expected<SealedAssets, std::error_code> seal(
        std::span<const AssetEntry* const> entries, std::size_t min_body_bytes,
        SealedRegion::Pages pages);

    // The sealed copy of the entry's body, or nullopt when it has none.
    std::optional<std::string_view> copy_of(const AssetEntry& entry) const;
    bool holds(std::string_view bytes) const { return region_.holds(bytes); }
    std::size_t count() const { return entries_.size(); }
    std::size_t mapped_bytes() const { return region_.mapped_bytes(); }
    std::size_t largest_body_bytes() const;

  private:
    SealedAssets(std::vector<const AssetEntry*> entries, SealedRegion region)
        : entries_{std::move(entries)}, region_{std::move(region)} {}

    // The copied entries, in the order of the region's copies.
    std::vector<const AssetEntry*> entries_;
    SealedRegion region_;
};

// The process's sealed copy of the asset catalogue, or why it could not be made (then every
// body is served from the compiled-in bytes).
//
// The catalogue is static data of the whole process, and its one reader, serve_embedded_file, is
// reached through handlers that see nothing but their request. Its sealed copy is the same data
// in other pages, so it is made and reached the same way: a function-local static, made exactly
// once by whichever thread asks first, never changed after and kept to the process's end.
// run_ui asks before the listener opens, so that no request waits for the copy.
const std::expected<SealedAssets, std::error_code>& sealed_catalogue();

}  // namespace vorn_browser_ui
