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
//
// The bodies are copied into several regions (replicas), and each thread takes them in turn.
// A huge page is one unit for the kernel's page references: every send of its bytes takes and
// drops references on one counter, and so does every reader that frees what it received. With
// one copy, all workers and all their readers fight over that one cache line, which cost a
// quarter of the stylesheet's throughput under load; four copies spread the fight.
class SealedAssets {
  public:
    // Below this size the extra calls of a zero-copy send cost more than the copy they save.
    static constexpr std::size_t min_body_bytes = 64 * 1024;
    // Beyond four copies the throughput measured level while each costs a huge page more.
    static constexpr std::size_t default_replicas = 4;

    // Copies the bodies of the entries of at least min_body_bytes into `replicas` regions
    // (at least one).
    static std::expected<SealedAssets, std::error_code> seal(
        std::span<const AssetEntry* const> entries, std::size_t min_body_bytes,
        SealedRegion::Pages pages, std::size_t replicas = default_replicas);

    // A sealed copy of the entry's body, or nullopt when it has none: on each call of a thread
    // the one in the next replica.
    std::optional<std::string_view> copy_of(const AssetEntry& entry) const;
    bool holds(std::string_view bytes) const;
    std::size_t count() const { return entries_.size(); }
    std::size_t replica_count() const { return replicas_.size(); }
    std::size_t mapped_bytes() const;
    std::size_t largest_body_bytes() const;

  private:
    SealedAssets(std::vector<const AssetEntry*> entries, std::vector<SealedRegion> replicas)
        : entries_{std::move(entries)}, replicas_{std::move(replicas)} {}

    // The copied entries, in the order of each replica's copies.
    std::vector<const AssetEntry*> entries_;
    std::vector<SealedRegion> replicas_;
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
