#include "routes.hpp"
#include "routing/router.hpp"
#include "routing/cors.hpp"
#include "routing/path_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn_browser_ui {
namespace {

namespace http = boost::beast::http;
using ::testing::ElementsAre;

std::vector<std::string> values_of(const Response& response, std::string_view name) {
    std::vector<std::string> values;
    for (const Header& header : response.headers) {
        if (header.name == name)
            values.emplace_back(header.value);
    }
    return values;
}

TEST(Cors, AppendsVaryAndReplacesTheOthers) {
    Response response;
    response.headers.set("vary", "accept-encoding");
    response.headers.set("access-control-allow-origin", "https://example.test");
    add_cors_headers(response);
    EXPECT_THAT(
        values_of(response, "vary"),
        ElementsAre("accept-encoding",
                    "origin, access-control-request-method, access-control-request-headers"));
    EXPECT_THAT(values_of(response, "access-control-allow-origin"), ElementsAre("*"));
    EXPECT_THAT(values_of(response, "access-control-expose-headers"), ElementsAre("*"));
    EXPECT_TRUE(values_of(response, "access-control-allow-methods").empty());
}

TEST(Cors, PreflightCarriesAllowOnlyForAKnownPath) {
    EXPECT_THAT(values_of(cors_preflight(true), "allow"), ElementsAre("GET,HEAD"));
    EXPECT_TRUE(values_of(cors_preflight(false), "allow").empty());
    for (bool matched : {true, false}) {
        Response preflight = cors_preflight(matched);
        EXPECT_EQ(preflight.status, http::status::ok);
        EXPECT_EQ(preflight.body.size(), 0u);
        for (auto name : {"access-control-allow-origin", "access-control-allow-methods",
                          "access-control-allow-headers"}) {
            EXPECT_THAT(values_of(preflight, name), ElementsAre("*")) << name;
        }
        EXPECT_TRUE(values_of(preflight, "access-control-expose-headers").empty());
    }
}

TEST(Capture, IsPercentDecodedAndMustBeUtf8) {
    struct Case {
        std::string_view raw;
        std::optional<std::string> decoded;
    };
    const std::vector<Case> cases{
        {"dashboard.css", "dashboard.css"},
        {"css%5Cdashboard.css", "css\\dashboard.css"},
        {"a%2Fb", "a/b"},
        {"a+b", "a+b"},
        {"caf%C3%A9", "caf\xc3\xa9"},
        {"%ff", std::nullopt},
        {"%C3", std::nullopt},
        {"%ED%A0%80", std::nullopt},
        {"%zz", "%zz"},
        {"100%", "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_capture(c.raw), c.decoded) << c.raw;
}

class RouterTest : public ::testing::Test {
  protected:
    Response handle(http::verb method, std::string_view target) {
        HttpRequest request{method, target, 11};
        return router->handle(request);
    }

    std::shared_ptr<const Router> router = build_router();
};

TEST_F(RouterTest, HeadKeepsTheGetHeadAndDropsTheBody) {
    Response get = handle(http::verb::get, "/health");
    Response head = handle(http::verb::head, "/health");
    EXPECT_FALSE(get.omit_body);
    EXPECT_TRUE(head.omit_body);
    EXPECT_EQ(head.body.size(), get.body.size());
    EXPECT_EQ(head.status, http::status::ok);
}

TEST_F(RouterTest, InvalidUtf8InACaptureIsRefusedBeforeTheHandler) {
    Response response = handle(http::verb::get, "/static/%ff.css");
    EXPECT_EQ(response.status, http::status::bad_request);
    EXPECT_EQ(response.body.view(), "Invalid URL: Invalid UTF-8 in `path`");
    EXPECT_EQ(response.headers.find("content-type")->value, "text/plain; charset=utf-8");
    EXPECT_NE(response.headers.find("access-control-allow-origin"), nullptr);
}

TEST_F(RouterTest, RoutingIgnoresTheQueryButNotTheCase) {
    EXPECT_EQ(handle(http::verb::get, "/health?x=1&y").status, http::status::ok);
    EXPECT_EQ(handle(http::verb::get, "/Health").status, http::status::not_found);
    EXPECT_EQ(handle(http::verb::get, "/health?/x").status, http::status::ok);
}

}  // namespace
}  // namespace vorn_browser_ui
