/*
 * Turns the capture of a matched static route into a catalogue path and lets serve_embedded_file
 * answer it. The directory routes prepend their directory, so a capture of "main.css" in serve_css
 * becomes "css/main.css", while serve_static passes its capture on unchanged.
 */
#include "content/static_routes.hpp"

#include <string>

namespace vorn_browser_ui {

namespace {

Response serve_under(std::string_view directory, const RouteRequest& request) {
    std::string path;
    path.reserve(directory.size() + request.capture.size());
    path.append(directory).append(request.capture);
    return serve_embedded_file(path);
}

}  // namespace

Response serve_css(const RouteRequest& request) {
    return serve_under("css/", request);
}
Response serve_js(const RouteRequest& request) {
    return serve_under("js/", request);
}
Response serve_fonts(const RouteRequest& request) {
    return serve_under("fonts/", request);
}
Response serve_static(const RouteRequest& request) {
    return serve_embedded_file(request.capture);
}
Response serve_favicon(const RouteRequest&) {
    return serve_embedded_file("favicon.svg");
}

}  // namespace vorn_browser_ui
