/*
 * Checks how three request headers become the values a route handler sees: a path prefix, a
 * context number and a list of claims. The first tests feed tables of header values straight to
 * the parsers, with an empty optional standing for a missing header. The Middleware tests then
 * send whole requests through base_path_middleware, whose callback looks at the extensions
 * attached to the routed request, so they cover the header lookup as well as the parsing.
 */
#include "routing/base_path_middleware.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn_browser_ui {
namespace {

using ::testing::ElementsAreArray;

const std::optional<std::string_view> absent = std::nullopt;

TEST(PrefixHeader, IsTakenAsSentLessTrailingSlashes) {
    struct Case {
        std::optional<std::string_view> header;
        std::string expected;
    };
    // Only slashes at the end go: "/a//b/" becomes "/a//b", and "///" shrinks to nothing. A
    // missing leading slash is not added, and blanks, tabs and percent escapes stay as they are. A
    // byte such as \x01, \x7f or \xc3 empties the whole prefix instead of being cut out of it.
    const std::vector<Case> cases{
        {absent, ""},
        {"", ""},
        {"/", ""},
        {"///", ""},
        {"/admin/", "/admin"},
        {"/admin", "/admin"},
        {"/a/b///", "/a/b"},
        {"/a//b/", "/a//b"},
        {"dash", "dash"},
        {" /x ", " /x "},
        {"/%61dmin", "/%61dmin"},
        {"/a\tb", "/a\tb"},
        {"/caf\xc3\xa9", ""},
        {"/a\x7f", ""},
        {"/a\x01", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_prefix(c.header), c.expected) << (c.header ? *c.header : "<absent>");
    }
}

TEST(ContextHeader, IsAnUnsignedDecimalOrZero) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t expected;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value, and one more must give 0 instead
    // of wrapping or stopping at the maximum. Since 0 is also the failure value, a caller cannot
    // tell a refused header from one that says 0.
    const std::vector<Case> cases{
        {"42", 42},
        {"+42", 42},
        {"0042", 42},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"99999999999999999999999", 0},
        {"-1", 0},
        {"-0", 0},
        {"4a", 0},
        {"+", 0},
        {"-", 0},
        {"++1", 0},
        {"", 0},
        {" 42", 0},
        {"42 ", 0},
        {"0x10", 0},
        {"4\xc3\xa9", 0},
        {absent, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_context_id(c.header), c.expected) << (c.header ? *c.header : "<absent>");
    }
}

TEST(ClaimsHeader, SplitsAtEveryCommaAndTrimsEachItem) {
    struct Case {
        std::string_view header;
        std::vector<std::string> expected;
    };
    // A header with n commas gives n + 1 claims, so "," gives two empty ones and an empty header
    // gives one. Trimming touches only the ends of an item: the blank inside "a b" stays.
    const std::vector<Case> cases{
        {"read, write ,admin", {"read", "write", "admin"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"", {""}},
        {"single", {"single"}},
        {"\t a b \t", {"a b"}},
    };
    for (const auto& c : cases) {
        auto claims = parse_claims(c.header);
        ASSERT_TRUE(claims.has_value()) << c.header;
        EXPECT_THAT(*claims, ElementsAreArray(c.expected)) << c.header;
    }
}

TEST(ClaimsHeader, IsAbsentWhenMissingOrNotPrintable) {
    EXPECT_FALSE(parse_claims(absent).has_value());
    // One bad byte drops the whole list, even the well-formed "read" before it.
    EXPECT_FALSE(parse_claims("read,\xc3\xa9").has_value());
    EXPECT_FALSE(parse_claims("read\r\n").has_value());
}

TEST(Middleware, AttachesBothExtensionsFromTheFirstValueOfEachHeader) {
    HttpRequest request{boost::beast::http::verb::get, "/", 11};
    request.insert("X-Forwarded-Prefix", "/admin/");
    // insert keeps both fields, where set would replace the first, and field names compare without
    // regard to case. The request therefore carries two prefixes, and "/admin/" has to win.
    request.insert("x-forwarded-prefix", "/other");
    request.insert("X-VORN-CONTEXT", "+7");
    request.insert("x-vorn-claims", "a, b");
    Response seen = base_path_middleware(request, [](RouteRequest& routed) {
        EXPECT_EQ(routed.extensions.base_path->value, "/admin");
        EXPECT_EQ(routed.extensions.vorn_context->base_path, "/admin");
        EXPECT_EQ(routed.extensions.vorn_context->context_id, 7u);
        EXPECT_THAT(*routed.extensions.vorn_context->claims, ElementsAreArray({"a", "b"}));
        Response response;
        // Finding this status in seen shows that the callback ran and that its response is handed
        // back.
        response.status = boost::beast::http::status::accepted;
        return response;
    });
    EXPECT_EQ(seen.status, boost::beast::http::status::accepted);
}

TEST(Middleware, MissingHeadersGiveTheFallbacks) {
    HttpRequest request{boost::beast::http::verb::get, "/", 11};
    base_path_middleware(request, [](RouteRequest& routed) {
        EXPECT_EQ(routed.extensions.base_path->value, "");
        EXPECT_EQ(routed.extensions.vorn_context->context_id, 0u);
        EXPECT_FALSE(routed.extensions.vorn_context->claims.has_value());
        return Response{};
    });
}

}  // namespace
}  // namespace vorn_browser_ui
