/*
 * Builds the immutable table of paths and handlers that the router searches from top to bottom,
 * taking the first match. "/" has no wildcard, so it matches only itself and does not shadow the
 * entries below it.
 */
#include "routes.hpp"

#include "content/index.hpp"
#include "content/static_routes.hpp"
#include "endpoints/service_endpoints.hpp"

#include <vector>

namespace vorn_browser_ui {

std::shared_ptr<const Router> build_router() {
    return std::make_shared<const Router>(std::vector<Route>{
        {"/health", health},
        {"/.well-known/dovovodizez.json", discovery},
        {"/", index},
        {"/css/{*path}", serve_css},
        {"/js/{*path}", serve_js},
        {"/fonts/{*path}", serve_fonts},
        {"/favicon.svg", serve_favicon},
        {"/static/{*path}", serve_static},
    });
}

}  // namespace vorn_browser_ui
