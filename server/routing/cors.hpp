#pragma once

#include "http/response.hpp"

namespace vorn_browser_ui {

// The permissive cross-origin policy: any origin, method and request header, every response
// header exposed, no credentials, no max age.

// The answer to any OPTIONS request; "allow" is added when the path names a route.
Response cors_preflight(bool path_matched);

// Adds the headers every other response carries, replacing same-named ones except "vary",
// which is appended so that a vary the handler set stays.
void add_cors_headers(Response& response);

}  // namespace vorn_browser_ui
