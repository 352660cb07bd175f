/*
 * Asks a running server for the page at / and checks status, headers and body against a page built
 * here from the same template. The parameterised test fills the template through replace_all and
 * takes the escaped prefix from its PageCase, so the server's escaping is compared with text it
 * had no part in. The TEST_F cases share the fixture but are given no parameter, so they must not
 * call GetParam.
 */
#include "served_test.hpp"
#include "test_files.hpp"
#include "version.hpp"

#include <string>

namespace vorn_content_test {
namespace {

struct PageCase {
    const char* name;
    std::vector<std::string> headers;
    // What fills the page's prefix places for these headers, escaped, written out by hand.
    std::string escaped_prefix;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageCase.
void PrintTo(const PageCase& page, std::ostream* out) {
    *out << page.name;
}

class PageOverSocketTest : public vorn_test::SharedServerTest,
                           public testing::WithParamInterface<PageCase> {};

TEST_P(PageOverSocketTest, ServesThePageRenderedForTheForwardedPrefix) {
    const auto response = get("/", GetParam().headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("content-type"), "text/html; charset=utf-8");
    const std::string expected =
        replace_all(replace_all(template_source(), "{{prefix}}", GetParam().escaped_prefix),
                    "{{version}}", std::string{vorn_browser_ui::version_text});
    EXPECT_EQ(response->body, expected);
    EXPECT_EQ(response->header("content-length"), std::to_string(response->body.size()));
}

// The slash at the end of "/admin/" is dropped before rendering. In "/x&amp;y" the ampersand is
// escaped again, giving "&#38;amp;", because a reference in the header is plain text and is not
// decoded.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, PageOverSocketTest,
    testing::Values(
        PageCase{"no_prefix", {}, ""},
        PageCase{"admin_with_slash", {"x-forwarded-prefix: /admin/"}, "/admin"},
        PageCase{
            "special_characters", {"x-forwarded-prefix: /p\"&'<>"}, "/p&#34;&#38;&#39;&#60;&#62;"},
        PageCase{"reference_kept_as_text", {"x-forwarded-prefix: /x&amp;y"}, "/x&#38;amp;y"}),
    [](const auto& info) { return std::string{info.param.name}; });

// The version is written out here, so this test must be edited when it changes, while the
// parameterised test follows version_text.
TEST_F(PageOverSocketTest, AdminPrefixLoadsEverythingFromUnderIt) {
    const auto response = get("/", {"x-forwarded-prefix: /admin/"});
    ASSERT_TRUE(response);
    for (std::string_view expected :
         {"<base href=\"/admin/\">", "src=\"/admin/js/bootstrap.bundle.min.js\"",
          "src=\"/admin/js/connection-status.js\"", "src=\"/admin/js/dashboard.js\"",
          "<span class=\"stat-value\">0.1.0</span>"}) {
        EXPECT_NE(response->body.find(expected), std::string::npos) << expected;
    }
}

TEST_F(PageOverSocketTest, QueryStringIsIgnored) {
    const auto plain = get("/");
    const auto with_query = get("/?tab=api&x=%FF");
    ASSERT_TRUE(plain) << "no answer to /";
    ASSERT_TRUE(with_query) << "no answer to / with a query";
    EXPECT_EQ(with_query->status, 200);
    EXPECT_EQ(with_query->body, plain->body);
}

// Both requests carry the same prefix because the prefix changes the page's length, which
// content-length is compared with.
TEST_F(PageOverSocketTest, HeadAnswersTheHeadOfGetWithoutBody) {
    const auto full = get("/", {"x-forwarded-prefix: /admin"});
    const auto head = get("/", {"x-forwarded-prefix: /admin"}, "HEAD");
    ASSERT_TRUE(full) << "no answer to GET";
    ASSERT_TRUE(head) << "no answer to HEAD";
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(head->header("content-length"), std::to_string(full->body.size()));
    EXPECT_TRUE(head->body.empty());
}

TEST_F(PageOverSocketTest, IndexHtmlIsNotARoute) {
    const auto response = get("/index.html");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_TRUE(response->body.empty());
}

}  // namespace
}  // namespace vorn_content_test
