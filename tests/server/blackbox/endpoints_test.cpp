/*
 * Checks what each route of the UI server answers: status, body, and the CORS, length and Allow
 * headers that go with them. The fixture supplies a running server and most tests send it one
 * request through get, while the HEAD test puts two on one connection to show that no body bytes
 * slip in between. A parameter table covers methods and paths, and the remaining tests cover
 * preflights, a path that is not UTF-8, the page under a forwarded prefix, and curl as an
 * independent client.
 */
#include "served_test.hpp"

#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <memory>

namespace vorn_test {
namespace {

using ::testing::ElementsAre;

constexpr const char* health_body =
    R"({"service":"vorn_browser_ui","status":"ok","version":"0.1.0"})";
constexpr const char* discovery_body =
    R"({"description":"Vorn Browser admin dashboard","name":"vorn_browser","protocol":"ui",)"
    R"("socket":"ui","title":"Vorn Browser UI","version":"0.1.0"})";
// One field value holding all three names. ElementsAre is given just this one string, so three
// separate Vary fields would fail although they mean the same.
constexpr const char* vary_value =
    "origin, access-control-request-method, access-control-request-headers";

using EndpointTest = ServedTest;

TEST_F(EndpointTest, HealthAndDiscoveryAnswerTheirExactDocuments) {
    struct Case {
        const char* target;
        const char* body;
        const char* length;  // the documents' sizes, as the server must announce them
    };
    // The lengths are written out by hand, not taken from the bodies, as a check of their own. A
    // version of "0.10.0" would make them 62 and 143.
    for (const auto& c : {Case{"/health", health_body, "61"},
                          Case{"/.well-known/dovovodizez.json", discovery_body, "142"}}) {
        const char* target = c.target;
        auto response = get(target);
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->header("content-type"), "application/json");
        EXPECT_EQ(response->header("content-length"), c.length);
        EXPECT_EQ(response->header("access-control-allow-origin"), "*");
        EXPECT_EQ(response->header("access-control-expose-headers"), "*");
        EXPECT_THAT(response->header_values("vary"), ElementsAre(vary_value));
        EXPECT_TRUE(response->header("date")) << target;
    }
}

TEST_F(EndpointTest, HeadGivesTheGetHeadWithoutABody) {
    for (auto [target, length] :
         {std::pair{"/health", "61"}, std::pair{"/.well-known/dovovodizez.json", "142"}}) {
        UnixClient client{server.socket_path()};
        client.send(get_request(target, {}, "HEAD") + get_request("/health"));
        auto head = client.read_response(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->header("content-length"), length);
        EXPECT_EQ(head->header("content-type"), "application/json");
        // The next response follows at once: no body bytes were sent in between.
        auto next = client.read_response();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, health_body);
    }
}

TEST_F(EndpointTest, QueryBodyAndPrefixDoNotChangeTheDocuments) {
    EXPECT_EQ(get("/health?verbose=1")->body, health_body);
    // The prefix is sent to a route that does take part in the answer for the page but must leave
    // this JSON alone.
    EXPECT_EQ(get("/.well-known/dovovodizez.json", {"x-forwarded-prefix: /admin"})->body,
              discovery_body);
    auto with_body = request_once(
        server.socket_path(), "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(with_body);
    EXPECT_EQ(with_body->body, health_body);
}

struct RouteCase {
    const char* method;
    const char* target;
    int status;
};

// WithParamInterface is used because ServedTest is already a gtest fixture; TestWithParam would
// bring in the Test base a second time.
class RouteTableTest : public ServedTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTableTest, AnswersWithTheRoutersStatus) {
    const RouteCase& c = GetParam();
    auto response = get(c.target, {}, c.method);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->header("access-control-allow-origin"), "*");
    // A HEAD answer has no body to measure, so only the presence of the length can be checked
    // here.
    if (std::string{c.method} == "HEAD") {
        EXPECT_TRUE(response->header("content-length"));
    } else {
        EXPECT_EQ(response->header("content-length"), std::to_string(response->body.size()));
    }
    if (c.status == 404 || c.status == 405) {
        EXPECT_EQ(response->body, "");
    }
    // Checked in both directions: a 405 must name the allowed methods, and no other status in the
    // table may carry the field.
    EXPECT_EQ(response->header("allow").has_value(), c.status == 405);
    if (c.status == 405) {
        EXPECT_EQ(response->header("allow"), "GET,HEAD");
    }
}

// The table fixes several rules. The path is judged before the method, so POST /nowhere is 404 and
// not 405. Methods are case-sensitive, so "get" is 405. Paths must match exactly, so /health/,
// //health and /HEALTH are all 404, while a query string plays no part in the match.
INSTANTIATE_TEST_SUITE_P(
    MethodsAndPaths, RouteTableTest,
    ::testing::Values(
        RouteCase{"GET", "/health", 200}, RouteCase{"HEAD", "/", 200}, RouteCase{"GET", "/", 200},
        RouteCase{"GET", "/?tab=api", 200}, RouteCase{"GET", "/favicon.svg", 200},
        RouteCase{"GET", "/css/dashboard.css", 200}, RouteCase{"GET", "/js/dashboard.js", 200},
        RouteCase{"GET", "/fonts/bootstrap-icons.woff2?24e3eb84d0bcaf83d77f904c78ac1f47", 200},
        RouteCase{"GET", "/static/css/dashboard.css", 200}, RouteCase{"POST", "/", 405},
        RouteCase{"DELETE", "/health", 405}, RouteCase{"PUT", "/css/dashboard.css", 405},
        RouteCase{"get", "/health", 405}, RouteCase{"GET", "/css/", 404},
        RouteCase{"GET", "/health/", 404}, RouteCase{"GET", "//health", 404},
        RouteCase{"GET", "/HEALTH", 404}, RouteCase{"GET", "/rpc", 404},
        RouteCase{"GET", "/vorn-bootstrap-bridge.css", 404}, RouteCase{"GET", "/index.html", 404},
        RouteCase{"POST", "/nowhere", 404}, RouteCase{"HEAD", "/nowhere", 404}));

TEST_F(EndpointTest, OptionsIsAnsweredByTheCorsLayerOnAnyPath) {
    // The flag says whether an Allow field is expected. The answer is 200 even for /nowhere, and
    // only the missing Allow shows that no route stands behind it.
    for (auto [target, allow] : {std::pair{"/health", true}, std::pair{"/nowhere", false},
                                 std::pair{"/css/dashboard.css", true}}) {
        auto response = get(
            target, {"Origin: https://a.test", "Access-Control-Request-Method: GET"}, "OPTIONS");
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 200) << target;
        EXPECT_EQ(response->body, "");
        EXPECT_EQ(response->header("content-length"), "0");
        EXPECT_EQ(response->header("access-control-allow-origin"), "*");
        EXPECT_EQ(response->header("access-control-allow-methods"), "*");
        EXPECT_EQ(response->header("access-control-allow-headers"), "*");
        // Ordinary answers carry expose-headers, but a preflight answer must not; the two fields
        // after it have to be absent as well.
        EXPECT_FALSE(response->header("access-control-expose-headers"));
        EXPECT_FALSE(response->header("access-control-allow-credentials"));
        EXPECT_FALSE(response->header("access-control-max-age"));
        EXPECT_THAT(response->header_values("vary"), ElementsAre(vary_value));
        EXPECT_EQ(response->header("allow").has_value(), allow) << target;
    }
}

TEST_F(EndpointTest, CaptureThatIsNotUtf8IsABadRequest) {
    // The escapes decode to the bytes FF and FE, which never occur in UTF-8. The capture is
    // refused before it can be looked up as a file name, hence 400 with a message and not 404.
    auto response = get("/static/%FF%FE.css");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->body, "Invalid URL: Invalid UTF-8 in `path`");
    EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response->header("access-control-allow-origin"), "*");
}

TEST_F(EndpointTest, PageIsRenderedWithTheForwardedPrefix) {
    auto plain = get("/");
    auto prefixed = get("/", {"x-forwarded-prefix: /admin/"});
    ASSERT_TRUE(plain) << "no answer without a prefix";
    ASSERT_TRUE(prefixed) << "no answer with a prefix";
    EXPECT_EQ(plain->header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(prefixed->body.find("/admin/js/dashboard.js"), std::string::npos);
    // The page holds the prefix in 12 places, so it grows by 12 * 6 = 72 bytes. The slash at the
    // end of "/admin/" must be dropped: if it were kept, the growth would be 84. Adding or
    // removing a prefixed address in the page changes the 12.
    EXPECT_EQ(prefixed->body.size(), plain->body.size() + 12 * std::string{"/admin"}.size());
}

TEST_F(EndpointTest, CurlGetsTheHealthDocument) {
    std::string command = "curl -s --max-time 5 --unix-socket " + server.socket_path().string() +
                          " http://localhost/health";
    // The deleter is pclose, which also waits for curl to end; a pipe opened by popen must not be
    // closed with fclose. If popen fails, the pointer is null and the deleter is not run.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe{::popen(command.c_str(), "r"), ::pclose};
    ASSERT_TRUE(pipe);
    std::string output;
    std::array<char, 256> chunk{};
    // fread gives 0 at the end of the output or on an error, and either ends the loop; a curl that
    // fails therefore shows up as a body that does not match.
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) {
        output.append(chunk.data(), n);
    }
    EXPECT_EQ(output, health_body);
}

}  // namespace
}  // namespace vorn_test
