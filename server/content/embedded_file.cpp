#include "content/asset_catalogue.hpp"
#include "content/mime_types.hpp"
#include "content/plain_text.hpp"
#include "content/static_routes.hpp"

#include <algorithm>
#include <string>

namespace vorn_browser_ui {

namespace {

Response not_found() {
    return plain_text_response(boost::beast::http::status::not_found, "Not found");
}

// Windows-style separators name the same file; nothing else is normalised, so dot segments and
// a leading "/" simply miss.
std::string lookup_key(std::string_view path) {
    std::string key{path};
    std::ranges::replace(key, '\\', '/');
    return key;
}

}  // namespace

Response serve_embedded_file(std::string_view path) {
    const AssetEntry* entry = find_asset(lookup_key(path));
    if (entry == nullptr)
        return not_found();

    Response response;
    response.headers.set("content-type", mime_type_for_path(path));
    response.body = Body::borrowed(entry->data);
    return response;
}

}  // namespace vorn_browser_ui
