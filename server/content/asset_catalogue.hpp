#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorn_browser_ui {

// One compiled-in file. Its bytes live in static storage for the life of the program, so
// responses may borrow them.
struct AssetEntry {
    std::string_view path;  // relative to the asset directory, "/"-separated
    std::string_view data;
    std::array<std::uint8_t, 32> sha256;
};

// Every compiled-in file, sorted by path in byte order. Generated at build time from the asset
// directory.
std::span<const AssetEntry* const> asset_catalogue();

// The entry whose path equals the key byte for byte, or nullptr.
const AssetEntry* find_asset(std::string_view key);

}  // namespace vorn_browser_ui
