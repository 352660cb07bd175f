#include "content/asset_catalogue.hpp"

#include <algorithm>

namespace vorn_browser_ui {

const AssetEntry* find_asset(std::string_view key) {
    const auto entries = asset_catalogue();
    // string_view compares with char_traits<char>, which orders bytes as unsigned values: the
    // same order the build sorted the table in.
    const auto found = std::ranges::lower_bound(entries, key, {}, &AssetEntry::path);
    if (found == entries.end() || (*found)->path != key) {
        return nullptr;
    }
    return *found;
}

}  // namespace vorn_browser_ui
