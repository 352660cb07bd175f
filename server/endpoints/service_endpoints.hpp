#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

#include <string_view>

namespace vorn_browser_ui {

// The fixed JSON documents, built once.
std::string_view health_body();
std::string_view discovery_body();

// GET /health: the liveness probe; "ok" whenever the server answers at all.
Response health(const RouteRequest& request);
// GET /.well-known/dovovodizez.json: what this server is, for programs that look it up.
Response discovery(const RouteRequest& request);

}  // namespace vorn_browser_ui
