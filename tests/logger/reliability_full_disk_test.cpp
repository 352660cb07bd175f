// The writer on a file system that fills up and then gets room again: failures are reported,
// the files keep only whole lines, and writing resumes on the files it kept open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captured_stderr.hpp"
#include "failure_report.hpp"
#include "file_text.hpp"
#include "rovivoz_ided/logger.hpp"
#include "small_tmpfs.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
constexpr auto report_interval = rovivoz_ided::logger::detail::FailureReport::interval;
using rovivoz_ided::logger::LogEntry;
using rovivoz_ided::logger::Logger;
using rovivoz_ided::logger::LoggerConfig;
using rovivoz_ided::logger::OverflowMode;
using vorn_test::CapturedStderr;
using vorn_test::lines_of;
using vorn_test::read_file;
using vorn_test::SmallTmpfs;
using vorn_test::TempDir;

// Three sources taking turns in runs of 50 records, with two files open at most: files are
// closed by eviction and by rotation while the disk is full as well as written through.
LogEntry numbered(const std::string& phase, std::size_t n, std::size_t sources = 3) {
    std::string message = phase + " " + std::to_string(n) + " ";
    message.resize(100, 'x');
    return LogEntry{.src = "s" + std::to_string(n / 50 % sources),
                    .tags = {},
                    .message = std::move(message),
                    .aux = 0,
                    .ts = 0,
                    .level = 10};
}

class FullDiskTest : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        fs::create_directory(mount_point);
        if (const auto failure = tmpfs.mount("1m"); !failure.empty()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << failure;
        }
    }
    LoggerConfig config() const {
        LoggerConfig c;
        c.log_dir = mount_point;
        c.rate_limit_per_sec = std::nullopt;
        // A short queue keeps the test's logging in step with the writer's failures.
        c.channel_capacity = 64;
        c.write_buffer_bytes = 16384;
        c.max_open_files = 2;
        c.max_file_bytes = 256 << 10;
        return c;
    }
    // Logs until the writer reports a failure, then as much again; false if none came.
    bool log_past_full_disk(Logger& logger, const CapturedStderr& captured,
                            std::size_t sources = 3) {
        constexpr std::size_t bound = 100000;
        for (sent_before = 0; sent_before < bound; ++sent_before) {
            EXPECT_TRUE(logger.log(numbered("before", sent_before, sources)));
            if (sent_before % 500 == 0 && !captured.text().empty()) {
                for (const std::size_t stop = sent_before * 2; sent_before < stop; ++sent_before) {
                    EXPECT_TRUE(logger.log(numbered("before", sent_before, sources)));
                }
                return true;
            }
        }
        return false;
    }
    // Every log file's content, checked to end at a line end.
    std::vector<std::string> all_lines() const {
        std::vector<std::string> lines;
        for (const auto& entry : fs::recursive_directory_iterator(mount_point)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const std::string text = read_file(entry.path());
            if (!text.empty()) {
                EXPECT_EQ(text.back(), '\n') << entry.path() << " ends mid-line";
            }
            const auto file_lines = lines_of(text);
            lines.insert(lines.end(), file_lines.begin(), file_lines.end());
        }
        return lines;
    }

    TempDir dir;
    fs::path mount_point = dir.path() / "logs";
    SmallTmpfs tmpfs{mount_point};
    std::size_t sent_before = 0;
};

TEST_F(FullDiskTest, FailuresAreReportedFilesStayWholeAndWritingResumesWhenThereIsRoom) {
    constexpr std::size_t sent_after = 3000;
    CapturedStderr captured;
    auto logger = Logger::with_overflow(config(), OverflowMode::Wait).value();
    ASSERT_TRUE(log_past_full_disk(*logger, captured)) << "the disk never filled up";
    ASSERT_TRUE(tmpfs.grow("16m"));
    for (std::size_t n = 0; n < sent_after; ++n) {
        ASSERT_TRUE(logger->log(numbered("after", n)));
    }
    logger->shutdown();

    const std::regex report(
        "vorn-logger: write failed( during drain)?: No space left on device \\(os error 28\\); "
        "since the last report: [0-9]+ failed writes?, [0-9]+ records? lost");
    const auto reports = lines_of(captured.text());
    ASSERT_FALSE(reports.empty());
    for (const auto& line : reports) {
        EXPECT_TRUE(std::regex_match(line, report)) << line;
    }

    const std::regex whole_line("[0-9]+\t0\t10\t-\t(before|after) [0-9]+ x+");
    std::set<std::string> messages;
    std::size_t after = 0;
    for (const auto& line : all_lines()) {
        ASSERT_TRUE(std::regex_match(line, whole_line)) << "torn line: " << line;
        const std::string message = line.substr(line.rfind('\t') + 1);
        EXPECT_TRUE(messages.insert(message).second) << "written twice: " << message;
        after += message.starts_with("after ");
    }
    EXPECT_EQ(after, sent_after) << "records logged once there was room again were lost";
    EXPECT_LT(messages.size() - after, sent_before) << "nothing was lost to the full disk";
    std::printf(
        "full disk: %zu records logged before growing, %zu of them written, %zu failure "
        "reports; %zu logged after, all written\n",
        sent_before, messages.size() - after, reports.size(), after);
}

// What a failure report says: its failed writes and records lost.
struct ReportCounts {
    std::size_t failures = 0;
    std::size_t lost = 0;
};

ReportCounts counts_of(const std::string& line) {
    static const std::regex counts(
        "since the last report: ([0-9]+) failed writes?, ([0-9]+) "
        "records? lost$");
    std::smatch found;
    if (!std::regex_search(line, found, counts)) {
        ADD_FAILURE() << "no counts in: " << line;
        return {};
    }
    return {std::stoul(found[1]), std::stoul(found[2])};
}

// A trickle of records on a disk that is already full: no buffer fills, so only the idle
// write-outs fail. The first failure is said at once while the logger runs, later ones at most
// once an interval, and the stop says how many records went with the buffer.
TEST_F(FullDiskTest, AFullDiskIsSaidAtOnceWhileLoggingThenAtMostOnceAnInterval) {
    {
        std::FILE* filler = std::fopen((mount_point / "filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string chunk(4096, 'f');
        while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    LoggerConfig c = config();
    c.write_buffer_bytes = 262144;
    c.flush_interval_ms = 20;
    CapturedStderr captured;
    auto logger = Logger::create(c).value();
    const auto start = std::chrono::steady_clock::now();
    const auto run_for = report_interval + std::chrono::seconds(1);
    std::size_t sent = 0;
    std::optional<std::chrono::steady_clock::duration> first_said;
    while (std::chrono::steady_clock::now() - start < run_for) {
        ASSERT_TRUE(logger->log(numbered("trickle", sent++, 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!first_said && !captured.text().empty()) {
            first_said = std::chrono::steady_clock::now() - start;
        }
    }
    const auto said_while_logging = lines_of(captured.text());
    logger->shutdown();

    ASSERT_TRUE(first_said) << "nothing said while logging";
    EXPECT_LT(*first_said, std::chrono::seconds(1));
    EXPECT_LE(said_while_logging.size(), 2u) << captured.text();
    std::size_t lost = 0;
    for (const auto& line : lines_of(captured.text())) {
        EXPECT_TRUE(line.starts_with("vorn-logger: write failed")) << line;
        EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
        lost += counts_of(line).lost;
    }
    EXPECT_EQ(lost, sent) << "every record went with the buffer, and each is counted once";
    std::printf(
        "full disk, trickle: first report after %lld ms, %zu lines in %lld s of logging, "
        "%zu in all; %zu records lost, counted %zu\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*first_said).count()),
        said_while_logging.size(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(run_for).count()),
        lines_of(captured.text()).size(), sent, lost);
}

// The operator frees the full disk by deleting the logs, the open file among them. Its space
// comes back only once the writer lets go of it: the writer sees the path gone at its next
// write-out, opens the day's file afresh and closes the removed one.
TEST_F(FullDiskTest, DeletingTheOpenLogFileToFreeTheDiskLetsWritingResume) {
    constexpr std::size_t sent_after = 3000;
    LoggerConfig c = config();
    c.max_open_files = 128;
    CapturedStderr captured;
    auto logger = Logger::with_overflow(c, OverflowMode::Wait).value();
    ASSERT_TRUE(log_past_full_disk(*logger, captured, 1)) << "the disk never filled up";
    const fs::path source_dir = mount_point / "s0";
    std::vector<fs::path> day_files;
    for (const auto& entry : fs::directory_iterator(source_dir)) {
        day_files.push_back(entry.path());
    }
    // The writer may make the directory again meanwhile, for the records still queued.
    std::error_code not_yet;
    for (int i = 0; i < 1000 && (fs::remove_all(source_dir, not_yet), not_yet); ++i) {
    }
    ASSERT_FALSE(not_yet) << not_yet.message();
    for (std::size_t n = 0; n < sent_after; ++n) {
        ASSERT_TRUE(logger->log(numbered("after", n, 1)));
    }
    logger->shutdown();

    std::set<std::string> after;
    for (const auto& line : all_lines()) {
        const std::string message = line.substr(line.rfind('\t') + 1);
        EXPECT_TRUE(message.starts_with("after ") || message.starts_with("before "));
        if (message.starts_with("after ")) {
            EXPECT_TRUE(after.insert(message).second) << "written twice: " << message;
        }
    }
    EXPECT_EQ(after.size(), sent_after) << "records logged once the disk was freed were lost";
    ASSERT_FALSE(day_files.empty());
    EXPECT_TRUE(fs::exists(day_files.front())) << "the day's file was not made again";
}

}  // namespace
