/*
 * Pins the text render_line makes of a log entry: timestamp, aux, level, tags and message, parted
 * by tabs and ended by a newline. The message and tags columns each have a table of cases run
 * through a parameterized test, and a plain test covers the numbers. Tabs and line breaks inside a
 * value must not survive, since they would split the column or the line.
 */
#include "line_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rovivoz_ided::logger::LogEntry;
using rovivoz_ided::logger::detail::render_line;

struct MessageCase {
    const char* name;
    std::string message;
    std::string column;
};

class MessageColumn : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageColumn, EscapesTabsAndLineBreaks) {
    const LogEntry entry{
        .src = "s", .tags = {}, .message = GetParam().message, .aux = 0, .ts = 7, .level = 10};
    // The entry has its own timestamp, so the 99 must not appear. An empty tag list shows as a
    // dash.
    EXPECT_EQ(render_line(entry, 99), "7\t0\t10\t-\t" + GetParam().column + "\n");
}

// A tab becomes one space, and CR LF counts as one break. In "x\r\r\ny" the first CR stands alone
// and the next pairs with the LF, giving two marks; LF CR is no pair and also gives two. The
// backslash and n in kept_untrimmed are two ordinary characters and stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageColumn,
    testing::Values(
        MessageCase{"plain", "listening on unix:/run/x.sock", "listening on unix:/run/x.sock"},
        MessageCase{"mixed", "a\tb\r\nc\rd\ne", "a b[BR]c[BR]d[BR]e"},
        MessageCase{"trailing_cr", "end\r", "end[BR]"},
        MessageCase{"cr_cr_lf", "x\r\r\ny", "x[BR][BR]y"},
        MessageCase{"lf_cr", "x\n\ry", "x[BR][BR]y"}, MessageCase{"empty", "", ""},
        MessageCase{"kept_untrimmed", "  two  spaces \\n ", "  two  spaces \\n "},
        MessageCase{"utf8_and_nul", std::string("\xC3\xA9\0z", 4), std::string("\xC3\xA9\0z", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

struct TagsCase {
    const char* name;
    std::vector<std::string> tags;
    std::string column;
};

class TagsColumn : public testing::TestWithParam<TagsCase> {};

TEST_P(TagsColumn, RemovesWhitespaceAndCommas) {
    const LogEntry entry{
        .src = "s", .tags = GetParam().tags, .message = "m", .aux = 0, .ts = 1, .level = 0};
    EXPECT_EQ(render_line(entry, 99), "1\t0\t0\t" + GetParam().column + "\tm\n");
}

// A tag that is blank once cleaned keeps its place, so "a b", " ", "c,d" gives "ab,,cd", and a
// lone blank tag gives an empty column rather than the dash. The unicode literals are split
// because a hex escape would otherwise swallow a following letter from b to f.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagsColumn,
    testing::Values(TagsCase{"none", {}, "-"}, TagsCase{"mixed", {"a b", " ", "c,d"}, "ab,,cd"},
                    TagsCase{"only_spaces", {"   "}, ""},
                    TagsCase{"ascii_controls", {"a\tb\nc\vd\fe\rf"}, "abcdef"},
                    // NBSP, ideographic space, line separator, NEL, em space, narrow NBSP.
                    TagsCase{"unicode_spaces",
                             {"a\xC2\xA0"
                              "b\xE3\x80\x80"
                              "c\xE2\x80\xA8"
                              "d\xC2\x85"
                              "e\xE2\x80\x83"
                              "f\xE2\x80\xAF"
                              "g"},
                             "abcdefg"},
                    // Zero-width space is not whitespace; invalid bytes are kept.
                    TagsCase{"not_spaces",
                             {"a\xE2\x80\x8B", "\xFF\xC2", "\xC3\xA9t\xC3\xA9"},
                             "a\xE2\x80\x8B,\xFF\xC2,\xC3\xA9t\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderLine, NumbersAndTimestampSubstitution) {
    LogEntry entry{
        .src = "s", .tags = {"t"}, .message = "m", .aux = 4294967295u, .ts = 0, .level = 254};
    // A zero timestamp is replaced by the second argument. The aux value is the largest 32-bit
    // unsigned number and must not print as negative.
    EXPECT_EQ(render_line(entry, 1715644800), "1715644800\t4294967295\t254\tt\tm\n");
    entry.ts = 12;
    // Zero is special only for the timestamp; a zero aux prints as it is.
    entry.aux = 0;
    EXPECT_EQ(render_line(entry, 1715644800), "12\t0\t254\tt\tm\n");
}

}  // namespace
