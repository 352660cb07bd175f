/*
 * Requests assets from a running server over its socket and compares status, headers and body with
 * files on disk. One parameterised test runs through tables of hits and misses; a second fixture
 * compares the release files with the installed npm packages and then puts the server under load
 * from clients that are slow to read. Both fixtures build on SharedServerTest, which supplies get
 * and socket_path.
 */
#include "file_text.hpp"
#include "served_test.hpp"
#include "test_files.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vorn_content_test {
namespace {

namespace fs = std::filesystem;

// One request and its expected answer. A non-empty file takes precedence over body, and an empty
// content_type turns the type check off.
struct AssetCase {
    const char* name;
    std::string target;
    int status;
    std::string content_type;
    std::string file;  // under the asset directory; empty: the body is given below
    std::string body;
};

// Googletest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const AssetCase& asset, std::ostream* out) {
    *out << asset.name;
}

// The expected body stays empty here because the test reads it from the file.
AssetCase hit(const char* name, std::string target, std::string type, std::string file) {
    return {name, std::move(target), 200, std::move(type), std::move(file), {}};
}

// Expects the plain-text 404 given for a path that matched a route but names no asset. A path that
// matches no route has an empty body and needs a hand-written AssetCase.
AssetCase not_found(const char* name, std::string target) {
    return {name, std::move(target), 404, "text/plain; charset=utf-8", {}, "Not found"};
}

class AssetsOverSocketTest : public vorn_test::SharedServerTest,
                             public testing::WithParamInterface<AssetCase> {};

TEST_P(AssetsOverSocketTest, AnswersAsTheCatalogueSays) {
    const AssetCase& asset = GetParam();
    const auto response = get(asset.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, asset.status);
    // The router's own 404 (no route matched) has no type of ours to check.
    if (!asset.content_type.empty()) {
        EXPECT_EQ(response->header("content-type"), asset.content_type);
    }
    const std::string expected = asset.file.empty()
                                     ? asset.body
                                     : vorn_test::read_file(fs::path{VORN_ASSET_DIR} / asset.file);
    EXPECT_EQ(response->body, expected);
    // Responses carry no caching headers, so a client gets no validator to send back in a
    // conditional request.
    for (const char* validator : {"cache-control", "etag", "last-modified"}) {
        EXPECT_EQ(response->header(validator), std::nullopt) << validator;
    }
}

// Several assets are requested both with and without /static, and must give the same file and
// type. The query string plays no part in the lookup. In the last case %5C decodes to a backslash,
// and the request must still reach css/dashboard.css although catalogue keys are written with a
// forward slash.
INSTANTIATE_TEST_SUITE_P(
    Hits, AssetsOverSocketTest,
    testing::Values(
        hit("css", "/css/dashboard.css", "text/css", "css/dashboard.css"),
        hit("static_css", "/static/css/dashboard.css", "text/css", "css/dashboard.css"),
        hit("favicon", "/favicon.svg", "image/svg+xml", "favicon.svg"),
        hit("static_favicon", "/static/favicon.svg", "image/svg+xml", "favicon.svg"),
        hit("woff2_with_query", "/fonts/bootstrap-icons.woff2?dd67030699838ea613ee6dbda90effa6",
            "font/woff2", "fonts/bootstrap-icons.woff2"),
        hit("woff", "/fonts/bootstrap-icons.woff", "application/font-woff",
            "fonts/bootstrap-icons.woff"),
        hit("dashboard_js", "/js/dashboard.js", "text/javascript", "js/dashboard.js"),
        hit("status_js", "/js/connection-status.js", "text/javascript", "js/connection-status.js"),
        // A module script or a module worker loads only with a JavaScript type.
        hit("module_mjs", "/js/mediabunny.min.mjs", "text/javascript", "js/mediabunny.min.mjs"),
        hit("encoded_backslash", "/static/css%5Cdashboard.css", "text/css", "css/dashboard.css")),
    [](const auto& info) { return std::string{info.param.name}; });

// "/css/" has nothing behind its fixed part, so no wildcard route takes it and the body is empty.
// %2F decodes to a slash, and "/favicon.svg" with its leading slash is no catalogue key. The two
// 400 cases fail UTF-8 validation: 0xFF starts no sequence, and 0xC3 needs a second byte from 0x80
// to 0xBF, which 0x28 is not.
INSTANTIATE_TEST_SUITE_P(
    Misses, AssetsOverSocketTest,
    testing::Values(not_found("case", "/css/Dashboard.css"),
                    not_found("dot_segments", "/js/../css/dashboard.css"),
                    not_found("source_map", "/css/bootstrap.min.css.map"),
                    not_found("static_without_directory", "/static/dashboard.css"),
                    not_found("encoded_slash_prefix", "/static/%2Ffavicon.svg"),
                    AssetCase{"empty_capture", "/css/", 404, "", {}, ""},
                    AssetCase{"invalid_utf8",
                              "/css/%FF",
                              400,
                              "text/plain; charset=utf-8",
                              {},
                              "Invalid URL: Invalid UTF-8 in `path`"},
                    AssetCase{"invalid_utf8_static",
                              "/static/%C3%28",
                              400,
                              "text/plain; charset=utf-8",
                              {},
                              "Invalid URL: Invalid UTF-8 in `path`"}),
    [](const auto& info) { return std::string{info.param.name}; });

// The release files are the published ones; only the icon stylesheet's font URLs differ.
struct ReleaseFile {
    // target is the URL path on the server; package_file is relative to VORN_NODE_MODULES.
    const char* target;
    const char* package_file;
};

class ReleaseFilesOverSocketTest : public vorn_test::SharedServerTest {};

TEST_F(ReleaseFilesOverSocketTest, MatchThePackagesByteForByte) {
    // The packages exist only after an install, so a checkout without them skips the comparison
    // instead of failing it.
    if (!fs::exists(fs::path{VORN_NODE_MODULES} / "bootstrap")) {
        GTEST_SKIP() << VORN_NODE_MODULES << " is missing: run npm ci to compare release files";
    }
    const std::array<ReleaseFile, 6> files{{
        {"/css/bootstrap.min.css", "bootstrap/dist/css/bootstrap.min.css"},
        {"/js/bootstrap.bundle.min.js", "bootstrap/dist/js/bootstrap.bundle.min.js"},
        {"/fonts/bootstrap-icons.woff", "bootstrap-icons/font/fonts/bootstrap-icons.woff"},
        {"/fonts/bootstrap-icons.woff2", "bootstrap-icons/font/fonts/bootstrap-icons.woff2"},
        {"/js/mediabunny.min.mjs", "mediabunny/dist/bundles/mediabunny.min.mjs"},
        {"/js/client-zip.js", "client-zip/index.js"},
    }};
    for (const auto& [target, package_file] : files) {
        const auto response = get(target);
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->body, vorn_test::read_file(fs::path{VORN_NODE_MODULES} / package_file))
            << target;
    }

    const auto icons = get("/css/bootstrap-icons.min.css");
    ASSERT_TRUE(icons);
    const std::string published = vorn_test::read_file(
        fs::path{VORN_NODE_MODULES} / "bootstrap-icons/font/bootstrap-icons.min.css");
    // Applies the one permitted change to the published stylesheet, so any other difference still
    // fails.
    EXPECT_EQ(icons->body, replace_all(published, "url(\"fonts/", "url(\"../fonts/"));
    // Pins the size as well: upgrading the package and the asset together would pass the
    // comparison above but not this line.
    EXPECT_EQ(icons->body.size(), 85881u);
}

// More readers than the server has pipes, each asking for more than its socket holds: the sends
// that wait in a pipe and those that found none left deliver the same bytes.
TEST_F(ReleaseFilesOverSocketTest, StalledReadersBeyondThePipePoolGetWholeFiles) {
    // Three copies of the 232803-byte stylesheet make 698409 bytes per reader, which is meant to
    // exceed what a socket buffers while nobody reads.
    constexpr int readers = 80;
    constexpr int requests_each = 3;
    const std::string stylesheet =
        vorn_test::read_file(fs::path{VORN_ASSET_DIR} / "css/bootstrap.min.css");
    // The requests go out in one write, before any response is read, so the server has the next
    // one waiting while it is still sending the first.
    std::string requests;
    for (int i = 0; i < requests_each; ++i) {
        requests += vorn_test::get_request("/css/bootstrap.min.css");
    }
    // Holds every connection open until its turn to be read; closing one early would end the
    // stall.
    std::vector<vorn_test::UnixClient> clients;
    for (int i = 0; i < readers; ++i) {
        clients.emplace_back(socket_path());
        clients.back().send(requests);
    }
    // Long enough for every connection to fill its socket and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    // Clients are drained one after another, so the later ones stay stalled while the earlier ones
    // finish. Each connection must deliver its three responses whole.
    for (auto& client : clients) {
        for (int i = 0; i < requests_each; ++i) {
            const auto response = client.read_response();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 200);
            // EXPECT_TRUE on the comparison keeps a failure message to the body's size; EXPECT_EQ
            // would print both stylesheets.
            EXPECT_TRUE(response->body == stylesheet) << response->body.size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace vorn_content_test
