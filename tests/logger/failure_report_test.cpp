/*
 * Drives a FailureReport with a hand-moved clock and a captured output to pin when it speaks and
 * what it counts. A failure goes in through failed(), tick() lets a held-back line out once the
 * interval has passed, and settle() lets it out without that wait. Each line covers only the
 * failures since the last line that got out.
 */
#include "failure_report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rovivoz_ided::logger::detail::FailureReport;

const std::error_code no_space(ENOSPC, std::system_category());
const std::error_code not_a_directory(ENOTDIR, std::system_category());
constexpr std::string_view prefix = "vorn-logger: write failed: ";

// Builds the full expected line for the usual prefix; the drain test spells its line out because
// its prefix differs.
std::string line(std::string_view reason, std::string_view counts) {
    return std::string(prefix) + std::string(reason) +
           "; since the last report: " + std::string(counts) + "\n";
}

// A report on a clock the test moves and an output the test reads, and can make refuse.
class FailureReportTest : public testing::Test {
  protected:
    FailureReport report{[this] { return now; },
                         [this](std::string_view text) {
                             // Returning false tells the report that the line did not get out, and
                             // nothing is recorded in lines.
                             if (!output_takes) {
                                 return false;
                             }
                             lines.emplace_back(text);
                             return true;
                         }};
    std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
    bool output_takes = true;
    std::vector<std::string> lines;
};

TEST_F(FailureReportTest, SaysTheFirstAtOnceThenAtMostOneLineAnIntervalWithTheCounts) {
    report.failed(prefix, no_space, 1);
    ASSERT_EQ(lines, std::vector{line("No space left on device (os error 28)",
                                      "1 failed write, 1 record lost")});
    // Three failures a second apart lose 0 + 3 + 2 = 5 records. Only the last has another reason,
    // which shows that a held-back line names the latest one. The failure already reported is not
    // counted again.
    for (const auto lost : {0, 3, 2}) {
        now += 1s;
        report.failed(prefix, lost == 2 ? not_a_directory : no_space, lost);
        report.tick();
    }
    // The loop has used 3s, so this stops 1ms short of a full interval since the first line; the
    // next step lands exactly on it.
    now += FailureReport::interval - 3s - 1ms;
    report.tick();
    EXPECT_EQ(lines.size(), 1u) << "a line before the interval has passed";

    now += 1ms;
    report.tick();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], line("Not a directory (os error 20)", "3 failed writes, 5 records lost"));

    now += 1h;
    report.tick();
    EXPECT_EQ(lines.size(), 2u) << "nothing to say after the failures stopped";
    // A failed write that lost no records is still reported.
    report.failed(prefix, no_space, 0);
    ASSERT_EQ(lines.size(), 3u) << "after a quiet interval the next failure is said at once";
    EXPECT_EQ(lines[2],
              line("No space left on device (os error 28)", "1 failed write, 0 records lost"));
}

// A standard error that takes nothing loses no count: the next line that gets out carries it.
TEST_F(FailureReportTest, ALineStandardErrorRefusedIsCarriedIntoTheNext) {
    output_takes = false;
    report.failed(prefix, no_space, 4);
    now += FailureReport::interval;
    // Both attempts are refused, a full interval apart, so the counts add up to 2 writes and 4 + 1
    // = 5 records.
    report.failed(prefix, no_space, 1);
    output_takes = true;
    now += FailureReport::interval;
    report.tick();
    ASSERT_EQ(lines, std::vector{line("No space left on device (os error 28)",
                                      "2 failed writes, 5 records lost")});
}

TEST_F(FailureReportTest, WhatIsHeldBackIsSaidWhenTheWriterEnds) {
    report.settle();
    EXPECT_TRUE(lines.empty());
    report.failed(prefix, no_space, 1);
    now += 1s;
    report.failed("vorn-logger: write failed during drain: ", no_space, 7);
    // Only 1s has passed, so a tick would still hold this back. The line takes the prefix of the
    // failure it holds, not that of the first one.
    report.settle();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "vorn-logger: write failed during drain: No space left on device (os error 28); "
              "since the last report: 1 failed write, 7 records lost\n");
}

}  // namespace
