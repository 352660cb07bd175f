#include "content/html_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn_browser_ui {
namespace {

struct EscapeCase {
    std::string text;
    std::string escaped;
};

class HtmlEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscapeTest, ReplacesTheFiveCharactersAndNothingElse) {
    const auto& [text, escaped] = GetParam();
    std::string out = "kept:";
    append_escaped_html(out, text);
    EXPECT_EQ(out, "kept:" + escaped);
    EXPECT_EQ(escaped_html_size(text), escaped.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlEscapeTest,
    testing::Values(EscapeCase{"", ""}, EscapeCase{"/admin", "/admin"}, EscapeCase{"\"", "&#34;"},
                    EscapeCase{"&", "&#38;"}, EscapeCase{"'", "&#39;"}, EscapeCase{"<", "&#60;"},
                    EscapeCase{">", "&#62;"},
                    EscapeCase{"/a\"&'<>b", "/a&#34;&#38;&#39;&#60;&#62;b"},
                    // An existing reference is text like any other: its ampersand is escaped.
                    EscapeCase{"&#34;", "&#38;#34;"},
                    // Non-ASCII bytes, control characters and the backslash pass unchanged.
                    EscapeCase{"/caf\xc3\xa9\t\\x", "/caf\xc3\xa9\t\\x"}));

}  // namespace
}  // namespace vorn_browser_ui
