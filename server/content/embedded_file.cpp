#include "content/embedded_file.hpp"

#include "content/asset_catalogue.hpp"
#include "content/mime_types.hpp"
#include "content/plain_text.hpp"
#include "content/sealed_assets.hpp"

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

// The sealed copy where the body has one, so that the connection can send it without copying.
Body body_of(const AssetEntry& entry) {
    if (const auto& sealed = sealed_catalogue()) {
        if (auto copy = sealed->copy_of(entry)) {
            return Body::sealed(*copy);
        }
    }
    return Body::borrowed(entry.data);
}

}  // namespace

Response serve_embedded_file(std::string_view path) {
    const AssetEntry* entry = find_asset(lookup_key(path));
    if (entry == nullptr) {
        return not_found();
    }

    Response response;
    response.headers.set("content-type", mime_type_for_path(path));
    response.body = body_of(*entry);
    return response;
}

}  // namespace vorn_browser_ui
