/*
 * Calls the static route handlers directly, with no server or socket, and checks what they answer
 * for a captured path. One parameterised test covers hits and misses: an empty entry in the
 * RouteCase selects the "Not found" branch. For a hit it also checks where the body's bytes lie,
 * in the catalogue itself or in the sealed copy.
 */
#include "content/static_routes.hpp"
#include "content/asset_catalogue.hpp"
#include "content/sealed_assets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn_browser_ui {
namespace {

using Handler = Response (*)(const RouteRequest&);

struct RouteCase {
    const char* name;
    // A plain function pointer, so that a table row can name the handler it tests.
    Handler handler;
    std::string capture;
    // The catalogue entry expected, or empty for "Not found".
    std::string entry;
    // Read only for hits; a miss is checked against a fixed plain-text type.
    std::string content_type;
};

void PrintTo(const RouteCase& route, std::ostream* out) {
    *out << route.name;
}

class StaticRouteTest : public testing::TestWithParam<RouteCase> {
  protected:
    // Beast writes HTTP/1.1 as 11. The path here stays "/" in all cases; what varies is the
    // capture passed beside it.
    HttpRequest message{boost::beast::http::verb::get, "/", 11};
};

TEST_P(StaticRouteTest, ServesTheCatalogueEntryOrNotFound) {
    const RouteCase& route = GetParam();
    const Response response = route.handler(RouteRequest{message, route.capture, {}});
    const Header* content_type = response.headers.find("content-type");
    ASSERT_NE(content_type, nullptr);
    // Content-type is the one header a handler sets, on a hit and on a miss alike.
    EXPECT_EQ(response.headers.size(), 1u);
    if (route.entry.empty()) {
        EXPECT_EQ(response.status, boost::beast::http::status::not_found);
        EXPECT_EQ(content_type->value, "text/plain; charset=utf-8");
        EXPECT_EQ(response.body.view(), "Not found");
        return;
    }
    // Looked up by the expected key, not by the capture: "css\\dashboard.css" has to lead to the
    // entry "css/dashboard.css".
    const AssetEntry* entry = find_asset(route.entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(response.status, boost::beast::http::status::ok);
    EXPECT_EQ(content_type->value, route.content_type);
    // Never copied per request: borrowed from the catalogue, or for a large body from its
    // sealed copy, which a connection can send without copying.
    EXPECT_EQ(response.body.view(), entry->data);
    const auto& sealed = sealed_catalogue();
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    // The limit itself counts as large: a body of exactly min_body_bytes must be sealed, one byte
    // less is borrowed.
    if (entry->data.size() >= SealedAssets::min_body_bytes) {
        EXPECT_TRUE(response.body.is_sealed());
        EXPECT_TRUE(sealed->holds(response.body.view()));
    } else {
        EXPECT_FALSE(response.body.is_sealed());
        // Equal pointers, not just equal bytes, show that nothing was copied.
        EXPECT_EQ(response.body.view().data(), entry->data.data());
    }
}

// The static route takes the whole key as its capture, the others only the part below their
// directory. The last row expects "Not found" through its empty entry: `..` is not resolved,
// although the resolved path would name the stylesheet.
INSTANTIATE_TEST_SUITE_P(
    Hits, StaticRouteTest,
    testing::Values(
        RouteCase{"css", serve_css, "dashboard.css", "css/dashboard.css", "text/css"},
        RouteCase{"large_css", serve_css, "bootstrap.min.css", "css/bootstrap.min.css", "text/css"},
        RouteCase{"static_css", serve_static, "css/dashboard.css", "css/dashboard.css", "text/css"},
        RouteCase{"js", serve_js, "dashboard.js", "js/dashboard.js", "text/javascript"},
        RouteCase{"fonts_woff", serve_fonts, "bootstrap-icons.woff", "fonts/bootstrap-icons.woff",
                  "application/font-woff"},
        RouteCase{"fonts_woff2", serve_fonts, "bootstrap-icons.woff2",
                  "fonts/bootstrap-icons.woff2", "font/woff2"},
        RouteCase{"favicon", serve_favicon, "", "favicon.svg", "image/svg+xml"},
        RouteCase{"static_favicon", serve_static, "favicon.svg", "favicon.svg", "image/svg+xml"},
        RouteCase{"backslash", serve_static, "css\\dashboard.css", "css/dashboard.css", "text/css"},
        RouteCase{"backslash_in_css", serve_css, "..\\css\\dashboard.css", "", ""}),
    [](const auto& info) { return std::string{info.param.name}; });

// Keys match exactly. A different case, a leading slash, a bare directory or a file of another
// directory finds nothing, and "../css/dashboard.css" under the js route is not followed to the
// entry it would reach on a disk.
INSTANTIATE_TEST_SUITE_P(
    Misses, StaticRouteTest,
    testing::Values(RouteCase{"case", serve_css, "Dashboard.css", "", ""},
                    RouteCase{"dot_segments", serve_js, "../css/dashboard.css", "", ""},
                    RouteCase{"source_map", serve_css, "bootstrap.min.css.map", "", ""},
                    RouteCase{"static_without_directory", serve_static, "dashboard.css", "", ""},
                    RouteCase{"leading_slash", serve_static, "/favicon.svg", "", ""},
                    RouteCase{"wrong_directory", serve_js, "dashboard.css", "", ""},
                    RouteCase{"directory_only", serve_static, "css/", "", ""}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(ServeEmbeddedFileTest, TypeComesFromThePathAsRequested) {
    // The key folds "\\" to "/", the type is read from the path as given: both say ".css".
    const Response response = serve_embedded_file("css\\bootstrap.min.css");
    EXPECT_EQ(response.status, boost::beast::http::status::ok);
    EXPECT_EQ(response.headers.find("content-type")->value, "text/css");
}

}  // namespace
}  // namespace vorn_browser_ui
