/*
 * Writes the cross-origin headers, once for preflight answers and once for the other responses.
 */
#include "routing/cors.hpp"

namespace vorn_browser_ui {

namespace {
constexpr std::string_view vary_value =
    "origin, access-control-request-method, access-control-request-headers";
}

Response cors_preflight(bool path_matched) {
    Response response;
    // "allow" describes the route itself and so names only the methods the router passes to a
    // handler, while the access-control headers below are wildcards whether or not the path is
    // known.
    if (path_matched) {
        response.headers.set("allow", "GET,HEAD");
    }
    response.headers.set("access-control-allow-origin", "*");
    response.headers.set("access-control-allow-methods", "*");
    response.headers.set("access-control-allow-headers", "*");
    response.headers.append("vary", vary_value);
    return response;
}

void add_cors_headers(Response& response) {
    response.headers.set("access-control-allow-origin", "*");
    response.headers.set("access-control-expose-headers", "*");
    response.headers.append("vary", vary_value);
}

}  // namespace vorn_browser_ui
