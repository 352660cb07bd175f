/*
 * Checks how the values of a request's Transfer-Encoding lines are sorted into three outcomes:
 * chunked, unsupported and malformed. One parameterised test serves the three tables below, each
 * of which holds the cases for one outcome, so a new case needs only a new row. What decides is
 * whether chunked comes once, last and without parameters, and whether the codings before it are
 * well-formed tokens. Thus "gzip, chunked" is unsupported, while "chunked, gzip" is malformed.
 */
#include "http/transfer_coding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {
namespace {

// One row of the tables; its name also becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique within its table.
struct CodingCase {
    const char* name;
    // The lines count as one list in their order: "gzip" and "chunked" on two lines give the same
    // outcome as "gzip, chunked" on one. An empty vector means that the request has no such line,
    // which is a different case from one line with an empty value, though both are malformed.
    std::vector<std::string_view> field_values;  // one per Transfer-Encoding line
    TransferCodings expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodingCase; without it a failure would show the raw bytes of the struct.
void PrintTo(const CodingCase& c, std::ostream* out) {
    *out << c.name;
}

class TransferCodingTable : public testing::TestWithParam<CodingCase> {};

TEST_P(TransferCodingTable, Classifies) {
    EXPECT_EQ(classify_transfer_codings(GetParam().field_values), GetParam().expected);
}

using enum TransferCodings;

// Framed by chunks: chunked once and last, in any case, with optional white space and the
// empty list elements that a list may hold.
INSTANTIATE_TEST_SUITE_P(Chunked, TransferCodingTable,
                         testing::Values(CodingCase{"plain", {"chunked"}, chunked},
                                         CodingCase{"upper_case", {"CHUNKED"}, chunked},
                                         CodingCase{"white_space", {" \tchunked\t "}, chunked},
                                         CodingCase{"empty_elements", {", ,chunked,"}, chunked},
                                         CodingCase{"empty_line_first", {"", "chunked"}, chunked}),
                         [](const auto& info) { return std::string{info.param.name}; });

// Well formed and ending in chunked, but naming a coding this server does not decode.
INSTANTIATE_TEST_SUITE_P(
    Unsupported, TransferCodingTable,
    testing::Values(CodingCase{"gzip_then_chunked", {"gzip, chunked"}, unsupported},
                    CodingCase{"split_over_lines", {"gzip", "chunked"}, unsupported},
                    CodingCase{"two_codings", {"x-custom,deflate , chunked"}, unsupported},
                    CodingCase{
                        "parameters_on_another_coding", {"gzip;level=9, chunked"}, unsupported},
                    CodingCase{"identity_then_chunked", {"identity", "chunked"}, unsupported}),
    [](const auto& info) { return std::string{info.param.name}; });

// The body's length cannot be told: the request must be refused and its connection closed.
INSTANTIATE_TEST_SUITE_P(
    Malformed, TransferCodingTable,
    testing::Values(CodingCase{"no_lines", {}, malformed}, CodingCase{"empty", {""}, malformed},
                    CodingCase{"only_commas", {" , ,"}, malformed},
                    CodingCase{"no_chunked", {"gzip"}, malformed},
                    CodingCase{"identity", {"identity"}, malformed},
                    CodingCase{"chunked_not_last", {"chunked, gzip"}, malformed},
                    CodingCase{"chunked_not_last_line", {"chunked", "gzip"}, malformed},
                    CodingCase{"chunked_twice", {"chunked, chunked"}, malformed},
                    CodingCase{"chunked_on_two_lines", {"chunked", "chunked"}, malformed},
                    CodingCase{"parameter_on_chunked", {"chunked;q=1"}, malformed},
                    CodingCase{"spaced_parameter_on_chunked", {"chunked ; x"}, malformed},
                    CodingCase{"quoted", {"\"chunked\""}, malformed},
                    CodingCase{"longer_token", {"xchunked"}, malformed},
                    CodingCase{"space_inside_a_name", {"gzip chunked"}, malformed},
                    CodingCase{"not_a_token_before_chunked", {"g@zip, chunked"}, malformed},
                    CodingCase{"control_byte", {"chunked\x01"}, malformed}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace vorn_browser_ui
