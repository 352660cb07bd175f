/*
 * Compares the asset catalogue with the files under VORN_ASSET_DIR, by path, bytes and SHA-256,
 * and then checks that find_asset answers exact keys alone. The expected values are read from disk
 * when the tests run, so a catalogue built from older files fails. Fixed names and sizes cover
 * changes that would alter directory and catalogue alike.
 */
#include "content/asset_catalogue.hpp"
#include "file_text.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace vorn_browser_ui {
namespace {

namespace fs = std::filesystem;

// Two lowercase digits per byte, with the leading zero kept: 0x0a gives "0a". The third char of
// the buffer holds the terminator.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    std::string out;
    for (std::uint8_t byte : digest) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", byte);
        out += pair.data();
    }
    return out;
}

std::set<std::string> files_in_asset_dir() {
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator{VORN_ASSET_DIR}) {
        // Catalogue keys use forward slashes whatever the platform, hence generic_string.
        const std::string relative = fs::relative(item.path(), VORN_ASSET_DIR).generic_string();
        // A dot at the start or after a slash hides a file, whether the dot belongs to its own
        // name or to a directory above it.
        const bool hidden = relative.starts_with('.') || relative.find("/.") != std::string::npos;
        if (item.is_regular_file() && !hidden) {
            paths.insert(relative);
        }
    }
    return paths;
}

TEST(AssetCatalogueTest, IsStrictlySortedByPathBytes) {
    const auto entries = asset_catalogue();
    ASSERT_FALSE(entries.empty());
    // Strict order between neighbours also rules out duplicate paths.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_LT(entries[i - 1]->path, entries[i]->path);
    }
}

TEST(AssetCatalogueTest, HoldsExactlyTheFilesOfTheAssetDirectory) {
    std::set<std::string> catalogued;
    for (const AssetEntry* entry : asset_catalogue()) {
        catalogued.insert(std::string{entry->path});
    }
    EXPECT_EQ(catalogued, files_in_asset_dir());
    // The comparison above would still hold if a file vanished from both sides; these names must
    // be there regardless.
    for (std::string_view path :
         {"css/bootstrap-icons.min.css", "css/bootstrap.min.css", "css/dashboard.css",
          "favicon.svg", "fonts/bootstrap-icons.woff", "fonts/bootstrap-icons.woff2",
          "js/bootstrap.bundle.min.js", "js/connection-status.js", "js/dashboard.js"}) {
        EXPECT_TRUE(catalogued.contains(std::string{path})) << path;
    }
}

TEST(AssetCatalogueTest, BytesAndDigestsMatchTheFiles) {
    for (const AssetEntry* entry : asset_catalogue()) {
        const fs::path file = fs::path{VORN_ASSET_DIR} / entry->path;
        EXPECT_EQ(entry->data, vorn_test::read_file(file)) << entry->path;
        EXPECT_EQ(hex(entry->sha256), vorn_content_test::sha256_hex_of_file(file)) << entry->path;
    }
}

TEST(AssetCatalogueTest, ReleaseFilesHaveTheirPublishedSizes) {
    const std::array<std::pair<std::string_view, std::size_t>, 7> sizes{{
        {"css/bootstrap-icons.min.css", 85881},
        {"css/bootstrap.min.css", 232803},
        {"fonts/bootstrap-icons.woff", 176032},
        {"fonts/bootstrap-icons.woff2", 130396},
        {"js/bootstrap.bundle.min.js", 80721},
        {"js/client-zip.js", 6476},
        {"js/mediabunny.min.mjs", 760541},
    }};
    for (const auto& [path, size] : sizes) {
        const AssetEntry* entry = find_asset(path);
        ASSERT_NE(entry, nullptr) << path;
        EXPECT_EQ(entry->data.size(), size) << path;
    }
}

TEST(AssetCatalogueTest, IconStylesheetPointsAtTheFontsBesideCss) {
    const AssetEntry* entry = find_asset("css/bootstrap-icons.min.css");
    ASSERT_NE(entry, nullptr);
    const std::string css{entry->data};
    EXPECT_NE(css.find("url(\"../fonts/bootstrap-icons.woff2?"), std::string::npos);
    EXPECT_NE(css.find("url(\"../fonts/bootstrap-icons.woff?"), std::string::npos);
    // A URL left as "fonts/..." would resolve below css/, because the browser resolves it against
    // the stylesheet's own address.
    EXPECT_EQ(css.find("url(\"fonts/"), std::string::npos);
}

TEST(AssetCatalogueTest, FindsEveryEntryByItsOwnPath) {
    for (const AssetEntry* entry : asset_catalogue()) {
        // Compares pointers: the lookup must return the very entry that the listing holds, not an
        // equal copy.
        EXPECT_EQ(find_asset(entry->path), entry) << entry->path;
    }
}

// Near misses of real keys: lookup must not fold case, trim spaces, resolve dot segments, turn
// backslashes round or accept a prefix.
TEST(AssetCatalogueTest, OnlyExactKeysHit) {
    for (std::string_view key :
         {"", "a", "zzz", "css", "css/", "/css/dashboard.css", "css/dashboard.cs",
          "css/dashboard.css ", "css/Dashboard.css", "CSS/dashboard.css",
          "css/bootstrap.min.css.map", "js/../css/dashboard.css", "./favicon.svg",
          "css\\dashboard.css", "dashboard.css"}) {
        EXPECT_EQ(find_asset(key), nullptr) << key;
    }
    // "favicon.svg" has 11 characters; the explicit length of 12 keeps the NUL in the view.
    // Without it the view would end before the NUL and be a valid key.
    EXPECT_EQ(find_asset(std::string_view{"favicon.svg\0", 12}), nullptr);
}

}  // namespace
}  // namespace vorn_browser_ui
