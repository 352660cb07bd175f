/*
 * Chooses the handler for a request path and wraps its answer. The route is looked up first, and
 * an OPTIONS request is answered from that result alone, without reaching a handler. Other
 * requests pass through the middleware into endpoint(), which checks route, method and capture in
 * that order before it calls the handler. The cross-origin headers go onto whatever comes back,
 * including the 404, 405 and 400 answers made here.
 */
#include "routing/router.hpp"

#include "routing/base_path_middleware.hpp"
#include "routing/cors.hpp"
#include "routing/path_capture.hpp"

namespace vorn_browser_ui {

namespace {

namespace http = boost::beast::http;

constexpr std::string_view wildcard_suffix = "{*path}";

Response empty_response(http::status status) {
    Response response;
    response.status = status;
    return response;
}

Response method_not_allowed() {
    Response response = empty_response(http::status::method_not_allowed);
    response.headers.set("allow", "GET,HEAD");
    return response;
}

Response invalid_capture() {
    Response response = empty_response(http::status::bad_request);
    response.headers.set("content-type", "text/plain; charset=utf-8");
    response.body = Body::borrowed("Invalid URL: Invalid UTF-8 in `path`");
    return response;
}

std::string_view path_of(const HttpRequest& request) {
    auto target = request.target();
    std::string_view whole{target.data(), target.size()};
    // Without a '?' find returns npos, and substr then keeps the whole target.
    return whole.substr(0, whole.find('?'));
}

}  // namespace

Route::Route(std::string_view pattern, Handler handler)
    : fixed_{pattern}, wildcard_{pattern.ends_with(wildcard_suffix)}, handler_{handler} {
    if (wildcard_) {
        // This narrows a view and copies nothing, so the pattern's text must outlive the route, as
        // the string literals in build_router do.
        fixed_.remove_suffix(wildcard_suffix.size());
    }
}

std::optional<std::string_view> Route::match(std::string_view path) const {
    if (!wildcard_) {
        // An exact match has an empty tail, which find() still tells apart from nullopt, the sign
        // of no match.
        return path == fixed_ ? std::optional<std::string_view>{""} : std::nullopt;
    }
    // The tail must not be empty: for "/css/{*path}" the path "/css/" is no match, while
    // "/css/a/b.css" gives "a/b.css".
    if (path.size() <= fixed_.size() || !path.starts_with(fixed_)) {
        return std::nullopt;
    }
    return path.substr(fixed_.size());
}

Router::Match Router::find(std::string_view path) const {
    for (const Route& route : routes_) {
        if (auto tail = route.match(path)) {
            return Match{&route, *tail};
        }
    }
    return {};
}

Response Router::endpoint(const Match& match, RouteRequest& request) const {
    // Tested before the method, so a POST to an unknown path is answered 404 and not 405.
    if (match.route == nullptr) {
        return empty_response(http::status::not_found);
    }
    http::verb method = request.message.method();
    if (method != http::verb::get && method != http::verb::head) {
        return method_not_allowed();
    }
    if (!match.route->has_capture()) {
        return match.route->handler()(request);
    }
    // Decoding happens only after matching, so an escaped slash in the path cannot change which
    // route is chosen.
    auto capture = decode_capture(match.tail);
    if (!capture) {
        return invalid_capture();
    }
    request.capture = std::move(*capture);
    return match.route->handler()(request);
}

Response Router::handle(const HttpRequest& request) const {
    Match match = find(path_of(request));
    if (request.method() == http::verb::options) {
        return cors_preflight(match.route != nullptr);
    }
    Response response = base_path_middleware(
        request, [&](RouteRequest& routed) { return endpoint(match, routed); });
    add_cors_headers(response);
    // HEAD has run the same handler as GET; the response is only marked here so that its body is
    // left out.
    if (request.method() == http::verb::head) {
        response.omit_body = true;
    }
    return response;
}

}  // namespace vorn_browser_ui
