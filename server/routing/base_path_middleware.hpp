#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routing/proxy_headers.hpp"

#include <utility>

namespace vorn_browser_ui {

// Attaches the proxy's prefix and caller context to the request, then runs the endpoint (which
// may fill in the route's capture) and returns its response as it is.
template <class Endpoint>
Response base_path_middleware(const HttpRequest& request, Endpoint&& endpoint) {
    RouteRequest routed{request, {}, request_extensions(request)};
    return std::forward<Endpoint>(endpoint)(routed);
}

}  // namespace vorn_browser_ui
