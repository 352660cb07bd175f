// A wildcard tail as it arrives in a request path, through the percent-decoding the router
// applies and the catalogue lookup of every static route. A hit must be an exact catalogue
// entry (found here by a plain scan, not the lookup's search) served whole with its type; any
// other path must be the one 404 answer.
#include "content/asset_catalogue.hpp"
#include "content/static_routes.hpp"
#include "routing/path_capture.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace vorn_browser_ui;

[[noreturn]] void fail(const char* what, std::string_view path) {
    std::fprintf(stderr, "static path fuzzer: %s for '%.*s'\n", what, static_cast<int>(path.size()),
                 path.data());
    std::abort();
}

const AssetEntry* scan_catalogue(std::string path) {
    std::ranges::replace(path, '\\', '/');
    for (const AssetEntry* entry : asset_catalogue()) {
        if (entry->path == path) {
            return entry;
        }
    }
    return nullptr;
}

std::string_view header(const Response& response, std::string_view name) {
    const Header* found = response.headers.find(name);
    return found ? found->value : std::string_view{};
}

void check_lookup(const std::string& path) {
    static constexpr std::array<std::string_view, 5> served_types{
        "text/css", "text/javascript", "image/svg+xml", "application/font-woff", "font/woff2"};
    Response response = serve_embedded_file(path);
    const AssetEntry* entry = scan_catalogue(path);
    if (entry == nullptr) {
        if (response.status != boost::beast::http::status::not_found ||
            response.body.view() != "Not found") {
            fail("a miss was not the 404 answer", path);
        }
        return;
    }
    if (response.status != boost::beast::http::status::ok || response.body.view() != entry->data) {
        fail("a hit was not served whole", path);
    }
    if (std::ranges::find(served_types, header(response, "content-type")) == served_types.end()) {
        fail("a hit has an unexpected type", path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw{reinterpret_cast<const char*>(data), size};
    auto capture = decode_capture(raw);
    if (!capture) {
        if (raw.find('%') == std::string_view::npos && is_valid_utf8(raw)) {
            fail("plain UTF-8 was refused", raw);
        }
        return 0;
    }
    if (!is_valid_utf8(*capture) || capture->size() > raw.size()) {
        fail("the decoded capture is not shorter UTF-8", raw);
    }
    if (raw.find('%') == std::string_view::npos && *capture != raw) {
        fail("text without escapes changed", raw);
    }
    for (std::string_view directory : {"css/", "js/", "fonts/", ""}) {
        check_lookup(std::string{directory} + *capture);
    }
    return 0;
}
