#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_browser_ui {

// The proxy's headers as they arrive: the first value of each, nullopt when absent. A value
// with a byte that is neither a tab nor printable ASCII counts as absent in every parser below.
std::string normalise_prefix(std::optional<std::string_view> forwarded_prefix);
std::uint64_t parse_context_id(std::optional<std::string_view> vorn_context);
std::optional<std::vector<std::string>> parse_claims(std::optional<std::string_view> vorn_claims);

// BasePath and VornContext for one request's headers.
RequestExtensions request_extensions(const HttpRequest& request);

// Attaches the proxy's prefix and caller context to the request, then runs the endpoint (which
// may fill in the route's capture) and returns its response as it is.
template <class Endpoint>
Response base_path_middleware(const HttpRequest& request, Endpoint&& endpoint) {
    RouteRequest routed{request, {}, request_extensions(request)};
    return std::forward<Endpoint>(endpoint)(routed);
}

}  // namespace vorn_browser_ui
