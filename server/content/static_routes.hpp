#pragma once

#include "content/embedded_file.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

#include <string_view>

namespace vorn_browser_ui {

// The static routes; each maps its decoded capture onto a catalogue path.
Response serve_css(const RouteRequest& request);
Response serve_js(const RouteRequest& request);
Response serve_fonts(const RouteRequest& request);
Response serve_static(const RouteRequest& request);
Response serve_favicon(const RouteRequest& request);

}  // namespace vorn_browser_ui
