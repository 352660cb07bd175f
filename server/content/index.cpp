#include "content/index.hpp"

#include "content/page_cache.hpp"
#include "content/plain_text.hpp"

#include "version.hpp"

namespace vorn_browser_ui {

namespace {

// The router always attaches the prefix; reaching this means the route was wired without it.
Response missing_base_path() {
    return plain_text_response(boost::beast::http::status::internal_server_error,
                               "Missing request extension of type BasePath\n");
}

std::string render_page(std::string_view prefix) {
    return IndexTemplate{std::string{prefix}, std::string{version_text}}.render();
}

// One cache per thread, so that a hit takes no lock and writes no memory that other threads
// write too (a shared cache's entries, and the reference count of a page all threads hand out).
// The bench (page_cache_bench) measured it against one cache behind a mutex.
std::shared_ptr<const std::string> page_for(std::string_view prefix) {
    thread_local PageCache cache{render_page};
    return cache.page_for(prefix);
}

}  // namespace

Response index(const RouteRequest& request) {
    if (!request.extensions.base_path) {
        return missing_base_path();
    }

    Response response;
    response.headers.set("content-type", "text/html; charset=utf-8");
    response.body = Body::shared(page_for(request.extensions.base_path->value));
    return response;
}

}  // namespace vorn_browser_ui
