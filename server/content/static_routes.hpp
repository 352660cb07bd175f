#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

#include <string_view>

namespace vorn_browser_ui {

// Looks the path up in the compiled-in asset catalogue: 200 with the stored bytes, or
// 404 "Not found".
Response serve_embedded_file(std::string_view path);

// The static routes; each maps its decoded capture onto a catalogue path.
Response serve_css(const RouteRequest& request);
Response serve_js(const RouteRequest& request);
Response serve_fonts(const RouteRequest& request);
Response serve_static(const RouteRequest& request);
Response serve_favicon(const RouteRequest& request);

}  // namespace vorn_browser_ui
