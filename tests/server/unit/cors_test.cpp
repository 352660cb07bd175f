/*
 * Checks the headers that let pages from other origins read the answers. add_cors_headers amends
 * an ordinary response in place, while cors_preflight builds a complete one for a preflight
 * request, told whether the path is known. Both results are read through values_of, which keeps
 * repeated headers apart.
 */
#include "routing/cors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {
namespace {

namespace http = boost::beast::http;
using ::testing::ElementsAre;

// Gives the values in stored order: a header added twice shows as two entries, a missing one as an
// empty list.
std::vector<std::string> values_of(const Response& response, std::string_view name) {
    std::vector<std::string> values;
    for (const Header& header : response.headers) {
        if (header.name == name) {
            values.emplace_back(header.value);
        }
    }
    return values;
}

TEST(Cors, AppendsVaryAndReplacesTheOthers) {
    Response response;
    // Both headers are set beforehand to tell the two treatments apart. An earlier vary value must
    // survive for caches, whereas a second allow-origin value would make browsers reject the
    // answer.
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
    // Apart from allow, the preflight is the same for known and unknown paths.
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

}  // namespace
}  // namespace vorn_browser_ui
