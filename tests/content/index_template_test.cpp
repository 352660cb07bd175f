/*
 * Checks the index page at two levels: IndexTemplate, which fills a prefix and a version into
 * fixed HTML, and the index handler, which takes the prefix from the request's BasePath. The
 * expected page is built separately, by replacing the placeholders in the template source with
 * values escaped by hand. Further tests look at the size, the allocations and the text behind each
 * inserted prefix, so that a swapped or missed place shows up.
 */
#include "allocation_counter.hpp"
#include "content/index.hpp"
#include "test_files.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vorn_browser_ui {
namespace {

using vorn_content_test::count_occurrences;
using vorn_content_test::replace_all;
using vorn_content_test::template_source;

// A prefix and its HTML-escaped form, written out by hand: an expectation computed by the
// escaper would change with any fault of the escaper.
struct PrefixCase {
    std::string prefix;
    std::string escaped;
};

// PrintToString quotes the prefix and escapes its control characters, which keeps the tab and the
// empty prefix visible in test output.
void PrintTo(const PrefixCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.prefix);
}

std::string expected_page(const PrefixCase& c) {
    // The version holds nothing to escape; the escaping of that place has its own test below.
    return replace_all(replace_all(template_source(), "{{prefix}}", c.escaped), "{{version}}",
                       std::string{version_text});
}

// What follows each of the twelve prefix places, in document order.
constexpr std::array<std::string_view, 12> text_behind_prefix{
    "/\">",
    "/favicon.svg\"",
    "/css/bootstrap.min.css\"",
    "/vorn-bootstrap-bridge.css\"",
    "/css/bootstrap-icons.min.css\"",
    "/css/dashboard.css\"",
    R"(/"><i class="bi bi-globe2 me-2">)",
    R"(/rpc/openrpc.json" target="_blank")",
    "/rpc/openrpc.json\")",
    "/js/bootstrap.bundle.min.js\"",
    "/js/connection-status.js\"",
    "/js/dashboard.js\"",
};

// Collects the text behind each occurrence of value, cut to the length of the text expected at
// that position, so the caller can compare the two lists item by item. The value must not occur in
// the template's own text, or the places would shift.
std::vector<std::string> texts_behind(const std::string& page, const std::string& value) {
    std::vector<std::string> behind;
    for (auto at = page.find(value); at != std::string::npos; at = page.find(value, at + 1)) {
        const auto start = at + value.size();
        // From the thirteenth match on, the index stays at 11. A surplus match is then recorded
        // without reading past the array, and the caller's size check reports it.
        const auto wanted = text_behind_prefix[std::min(behind.size(), std::size_t{11})].size();
        behind.push_back(page.substr(start, wanted));
    }
    return behind;
}

class IndexTemplatePrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(IndexTemplatePrefixTest, RendersTheTemplateWithTheEscapedValues) {
    const IndexTemplate page{GetParam().prefix, std::string{version_text}};
    EXPECT_EQ(page.render(), expected_page(GetParam()));
}

TEST_P(IndexTemplatePrefixTest, LengthIsFixedTextPlusTwelvePrefixesPlusVersion) {
    // Rendering with two empty values leaves just the fixed text, so its length need not be
    // written down here. The prefix /"" for example escapes to 11 characters and must add 12 * 11
    // = 132 to it.
    const std::size_t fixed = IndexTemplate{"", ""}.render().size();
    const IndexTemplate page{GetParam().prefix, std::string{version_text}};
    EXPECT_EQ(page.render().size(), fixed + 12 * GetParam().escaped.size() + version_text.size());
}

// A single allocation is possible only if render knows the final length before it writes; growing
// the string step by step would allocate again.
TEST_P(IndexTemplatePrefixTest, RendersWithOneAllocation) {
    const IndexTemplate page{GetParam().prefix, std::string{version_text}};
    // Declared outside the block so that the result outlives the counter and its capacity can be
    // checked.
    std::string rendered;
    {
        // Starts after the template is built, which leaves the constructor's own allocations out
        // of the count.
        vorn_content_test::AllocationCounter counter;
        rendered = page.render();
        EXPECT_EQ(counter.count(), 1u);
    }
    // Equal capacity and size show that the reserved length was exact, not merely large enough.
    EXPECT_EQ(rendered.capacity(), rendered.size());
}

// Apart from the five escaped characters a prefix goes in as given: doubled slashes, a tab and a
// missing leading slash are not normalised. "&amp;" is escaped again, since the prefix is plain
// text and not HTML.
INSTANTIATE_TEST_SUITE_P(Prefixes, IndexTemplatePrefixTest,
                         testing::Values(PrefixCase{"", ""}, PrefixCase{"/admin", "/admin"},
                                         PrefixCase{"/a\"&'<>b", "/a&#34;&#38;&#39;&#60;&#62;b"},
                                         PrefixCase{"/a//b", "/a//b"}, PrefixCase{"dash", "dash"},
                                         PrefixCase{"/t\tab", "/t\tab"},
                                         PrefixCase{"/x&amp;y", "/x&#38;amp;y"},
                                         PrefixCase{"/\"\"", "/&#34;&#34;"}));

TEST(IndexTemplateTest, EmptyPrefixGivesRootRelativeUrls) {
    const std::string page = IndexTemplate{"", "0.1.0"}.render();
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(page.ends_with("</html>"));
    // Leftover braces would mean a placeholder that was never filled.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    for (std::string_view expected :
         {R"(<base href="/">)", R"(<link rel="icon" type="image/svg+xml" href="/favicon.svg">)",
          R"(href="/css/bootstrap.min.css")", R"(href="/css/dashboard.css")",
          R"(<a class="navbar-brand" href="/">)", R"(href="/rpc/openrpc.json" target="_blank")",
          R"x(fetch("/rpc/openrpc.json"))x", R"(<script src="/js/bootstrap.bundle.min.js">)",
          R"(<script src="/js/connection-status.js">)", R"(<script src="/js/dashboard.js">)"}) {
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    }
    const std::size_t fixed = IndexTemplate{"", ""}.render().size();
    // The empty prefix adds nothing and "0.1.0" adds its five characters.
    EXPECT_EQ(page.size(), fixed + 5);
}

TEST(IndexTemplateTest, PrefixFillsTheTwelvePlacesInOrder) {
    const std::string page = IndexTemplate{"/zq9", "0.1.0"}.render();
    const auto behind = texts_behind(page, "/zq9");
    // Has to stop the test on a mismatch, because the loop indexes text_behind_prefix with
    // positions from behind.
    ASSERT_EQ(behind.size(), text_behind_prefix.size());
    for (std::size_t i = 0; i < behind.size(); ++i) {
        EXPECT_EQ(behind[i], text_behind_prefix[i]) << "place " << i + 1;
    }
    EXPECT_NE(page.find("<base href=\"/zq9/\">"), std::string::npos);
}

TEST(IndexTemplateTest, SpecialCharactersAreEscapedInEveryPlaceIncludingTheScriptString) {
    const std::string prefix = "/p\"&'<>";
    const std::string page = IndexTemplate{prefix, "0.1.0"}.render();
    const std::string escaped_prefix = "/p&#34;&#38;&#39;&#60;&#62;";
    EXPECT_EQ(count_occurrences(page, escaped_prefix), 12u);
    // Together with the count of twelve this shows that no place received the raw prefix.
    EXPECT_EQ(page.find(prefix), std::string::npos);
    EXPECT_NE(page.find("fetch(\"" + escaped_prefix + "/rpc/openrpc.json\")"), std::string::npos);
    EXPECT_NE(page.find("<base href=\"" + escaped_prefix + "/\">"), std::string::npos);
}

TEST(IndexTemplateTest, VersionGoesIntoTheServerCardEscaped) {
    const std::string standard = IndexTemplate{"", "0.1.0"}.render();
    EXPECT_NE(standard.find("<span class=\"stat-label\">Version</span>"
                            "<span class=\"stat-value\">0.1.0</span>"),
              std::string::npos);
    const std::string page = IndexTemplate{"", "1<2"}.render();
    EXPECT_NE(page.find("<span class=\"stat-value\">1&#60;2</span>"), std::string::npos);
    // The version belongs in one place; a second occurrence would mean that it had filled a prefix
    // place too.
    EXPECT_EQ(count_occurrences(page, "1&#60;2"), 1u);
}

// The handler: the prefix comes from the BasePath extension, nothing else of the request.
class IndexHandlerTest : public testing::Test {
  protected:
    // Calls the handler directly, with no router or middleware around it, so a test decides
    // whether BasePath is present. The empty string stands for a route without a captured tail.
    Response answer(std::optional<BasePath> base_path) const {
        RequestExtensions extensions;
        extensions.base_path = std::move(base_path);
        return index(RouteRequest{message, "", std::move(extensions)});
    }

    // The query is there to show that it leaves the page unchanged. Beast writes HTTP/1.1 as 11.
    HttpRequest message{boost::beast::http::verb::get, "/?x=1", 11};
};

TEST_F(IndexHandlerTest, AnswersThePageForTheBasePath) {
    const Response response = answer(BasePath{"/admin"});
    EXPECT_EQ(response.status, boost::beast::http::status::ok);
    ASSERT_NE(response.headers.find("content-type"), nullptr);
    EXPECT_EQ(response.headers.find("content-type")->value, "text/html; charset=utf-8");
    // Content-Type is the one header the handler sets itself.
    EXPECT_EQ(response.headers.size(), 1u);
    const IndexTemplate page{"/admin", std::string{version_text}};
    EXPECT_EQ(response.body.view(), page.render());
    EXPECT_FALSE(response.omit_body);
}

TEST_F(IndexHandlerTest, MissingBasePathIsAServerErrorInPlainText) {
    const Response response = answer(std::nullopt);
    EXPECT_EQ(response.status, boost::beast::http::status::internal_server_error);
    ASSERT_NE(response.headers.find("content-type"), nullptr);
    EXPECT_EQ(response.headers.find("content-type")->value, "text/plain; charset=utf-8");
    const std::string_view body = response.body.view();
    EXPECT_NE(body.find("BasePath"), std::string_view::npos);
    // The first newline must be the last byte. An empty body would also satisfy this, since npos
    // equals 0 - 1, but the search for "BasePath" has already ruled that out.
    EXPECT_EQ(body.find('\n'), body.size() - 1);  // one line
}

}  // namespace
}  // namespace vorn_browser_ui
