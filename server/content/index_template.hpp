#pragma once

#include <string>

namespace vorn_browser_ui {

// The values the dashboard page is rendered from.
struct IndexTemplate {
    std::string base_path;
    std::string version;

    // The whole page, both values escaped, in one buffer of exactly the needed size.
    std::string render() const;
};

}  // namespace vorn_browser_ui
