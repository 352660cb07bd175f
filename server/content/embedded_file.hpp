#pragma once

#include "http/response.hpp"

#include <string_view>

namespace vorn_browser_ui {

// Looks the path up in the compiled-in asset catalogue: 200 with the stored bytes, or
// 404 "Not found".
Response serve_embedded_file(std::string_view path);

}  // namespace vorn_browser_ui
