// Temporary definitions so the program links while the page and the catalogue are written;
// this file goes away when they land.
#include "index.hpp"
#include "static_routes.hpp"

namespace vorn_browser_ui {

namespace {
Response not_found() {
    Response response;
    response.status = boost::beast::http::status::not_found;
    return response;
}
}  // namespace

std::string IndexTemplate::render() const { return {}; }
Response index(const RouteRequest&) { return not_found(); }
Response serve_embedded_file(std::string_view) { return not_found(); }
Response serve_css(const RouteRequest&) { return not_found(); }
Response serve_js(const RouteRequest&) { return not_found(); }
Response serve_fonts(const RouteRequest&) { return not_found(); }
Response serve_static(const RouteRequest&) { return not_found(); }
Response serve_favicon(const RouteRequest&) { return not_found(); }

}  // namespace vorn_browser_ui
