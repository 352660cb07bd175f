#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

#include <string>

namespace vorn_browser_ui {

// The values the dashboard page is rendered from.
struct IndexTemplate {
    std::string base_path;
    std::string version;

    // The whole page, both values escaped, in one buffer of exactly the needed size.
    std::string render() const;
};

// GET / : the dashboard page for the request's BasePath, rendered once per prefix and thread and
// shared by the responses after (PageCache).
Response index(const RouteRequest& request);

}  // namespace vorn_browser_ui
