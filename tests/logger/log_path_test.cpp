/*
 * Checks the rules that turn a dotted source name and a UTC day into the path of a log file. One
 * parameterized suite feeds refused names to validate_src and compares the error, and a plain test
 * checks the part count it answers for accepted names. The day and path tests then build on names
 * of that accepted shape. Paths are only compared as text, so no directory is made and the results
 * don't depend on the machine.
 */
#include "log_path.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono;
using rovivoz_ided::logger::LoggerError;
using rovivoz_ided::logger::detail::day_file_name;
using rovivoz_ided::logger::detail::source_file_path;
using rovivoz_ided::logger::detail::validate_src;

struct SrcCase {
    std::string src;
    LoggerError::Kind kind;
    std::size_t parts;  // of the error for SrcTooDeep
};

class InvalidSource : public testing::TestWithParam<SrcCase> {};

// The result must hold no value before error() is read, hence the ASSERT. The part count is
// compared only for names refused as too deep, so the 0 in the other cases is never checked.
TEST_P(InvalidSource, IsRefusedWithTheRightKind) {
    const auto result = validate_src(GetParam().src);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), GetParam().kind);
    EXPECT_EQ(result.error().src(), GetParam().src);
    if (GetParam().kind == LoggerError::Kind::SrcTooDeep) {
        EXPECT_EQ(result.error().parts(), GetParam().parts);
    }
}

constexpr auto invalid = LoggerError::Kind::InvalidSrc;
constexpr auto too_deep = LoggerError::Kind::SrcTooDeep;

// The explicit length 3 keeps the NUL byte in the name; without it the string would end at "a",
// which is no invalid name. In "a.b.c/x.d" there are four parts and a slash, and the slash decides
// the kind of error.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidSource,
    testing::Values(SrcCase{"", invalid, 0}, SrcCase{"a.", invalid, 0}, SrcCase{".a", invalid, 0},
                    SrcCase{"a..b", invalid, 0}, SrcCase{".", invalid, 0},
                    SrcCase{"a/b", invalid, 0}, SrcCase{"a\\b", invalid, 0},
                    SrcCase{std::string("a\0b", 3), invalid, 0}, SrcCase{"a.b.c.d", too_deep, 4},
                    SrcCase{"a.b.c.d.e.f", too_deep, 6},
                    // The empty part is found before the depth.
                    SrcCase{"a.b..c.d", invalid, 0}, SrcCase{"a.b.c/x.d", invalid, 0}));

// Three parts are the most accepted. Blanks and hyphens are allowed, even as the first character
// or a whole part: " sp ace.-" splits into " sp ace" and "-".
TEST(ValidSource, AnswersItsNumberOfParts) {
    EXPECT_EQ(validate_src("vorn_browser_ui"), 1u);
    EXPECT_EQ(validate_src("svc.api"), 2u);
    EXPECT_EQ(validate_src("svc.api.worker"), 3u);
    EXPECT_EQ(validate_src(" sp ace.-"), 2u);
}

struct DayCase {
    sys_days day;
    const char* name;
};

class DayFileName : public testing::TestWithParam<DayCase> {};

TEST_P(DayFileName, IsMonthAndDayOfTheUtcDate) {
    EXPECT_EQ(day_file_name(GetParam().day), GetParam().name);
}

// The year is not part of the name, so the first of January gives 01-01.log in 1970 and in 2024
// alike. Single digits are padded with a zero.
INSTANTIATE_TEST_SUITE_P(Cases, DayFileName,
                         testing::Values(DayCase{sys_days{2024y / May / 14}, "05-14.log"},
                                         DayCase{sys_days{2023y / December / 31}, "12-31.log"},
                                         DayCase{sys_days{2024y / January / 1}, "01-01.log"},
                                         DayCase{sys_days{2024y / February / 29}, "02-29.log"},
                                         DayCase{sys_days{2023y / March / 1}, "03-01.log"},
                                         DayCase{sys_days{1970y / January / 1}, "01-01.log"},
                                         DayCase{sys_days{2106y / February / 7}, "02-07.log"}));

TEST(SourceFilePath, OneDirectoryPerPart) {
    const sys_days may14{2024y / May / 14};
    EXPECT_EQ(source_file_path("/logs", "vorn_browser_ui", may14),
              "/logs/vorn_browser_ui/05-14.log");
    EXPECT_EQ(source_file_path("/logs", "svc.api.worker", may14), "/logs/svc/api/worker/05-14.log");
    EXPECT_EQ(source_file_path("rel/dir", "a.b", may14), "rel/dir/a/b/05-14.log");
}

}  // namespace
