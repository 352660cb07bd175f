#pragma once

#include "content/index_template.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

#include <string>

namespace vorn_browser_ui {

// GET / : the dashboard page for the request's BasePath, rendered once per prefix and thread and
// shared by the responses after (PageCache).
Response index(const RouteRequest& request);

}  // namespace vorn_browser_ui
