/*
 * Sends requests straight to the router that build_router makes, with no socket between, and
 * checks what comes back for HEAD, for a capture that is not UTF-8, and for queries and letter
 * case. The fixture builds a fresh router for each test.
 */
#include "routing/router.hpp"

#include "routes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace vorn_browser_ui {
namespace {

namespace http = boost::beast::http;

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
    // The body stays in the HEAD response with its full size; omit_body alone marks it as not to
    // be sent.
    EXPECT_EQ(head.body.size(), get.body.size());
    EXPECT_EQ(head.status, http::status::ok);
}

TEST_F(RouterTest, InvalidUtf8InACaptureIsRefusedBeforeTheHandler) {
    Response response = handle(http::verb::get, "/static/%ff.css");
    EXPECT_EQ(response.status, http::status::bad_request);
    EXPECT_EQ(response.body.view(), "Invalid URL: Invalid UTF-8 in `path`");
    const Header* content_type = response.headers.find("content-type");
    // Stops before the dereference below if the header is absent.
    ASSERT_NE(content_type, nullptr);
    EXPECT_EQ(content_type->value, "text/plain; charset=utf-8");
    EXPECT_NE(response.headers.find("access-control-allow-origin"), nullptr);
}

TEST_F(RouterTest, RoutingIgnoresTheQueryButNotTheCase) {
    EXPECT_EQ(handle(http::verb::get, "/health?x=1&y").status, http::status::ok);
    EXPECT_EQ(handle(http::verb::get, "/Health").status, http::status::not_found);
    // The query starts at the first question mark, so the slash after it is no part of the path.
    EXPECT_EQ(handle(http::verb::get, "/health?/x").status, http::status::ok);
}

}  // namespace
}  // namespace vorn_browser_ui
