/*
 * Checks what a spdlog logger hands on through VornLogLayer to a log sink. Each test logs through
 * a real logger, and the recording sink keeps the entries for the test to read back. As that sink
 * answers every entry with an error, the tests also show that a refusal does not stop later
 * messages from being delivered.
 */
#include "diagnostics/vorn_log_layer.hpp"

#include <spdlog/logger.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace vorn_browser_ui {
namespace {

using rovivoz_ided::logger::LogEntry;
using rovivoz_ided::logger::LoggerError;

// Keeps what it is given and refuses it all, as a shut-down logger would.
class RecordingSink final : public rovivoz_ided::logger::LogSink {
  public:
    std::expected<void, LoggerError> log(LogEntry entry) override {
        entries.push_back(std::move(entry));
        return std::unexpected{LoggerError::already_shutdown()};
    }
    void shutdown() override {}

    std::vector<LogEntry> entries;
};

class VornLogLayerTest : public ::testing::Test {
  protected:
    // Declared before the logger, whose initialiser uses it; members are initialised in the order
    // of declaration.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    spdlog::logger logger{"vorn_browser_ui",
                          std::make_shared<VornLogLayer>("vorn_browser_ui", sink)};

    // A new spdlog logger starts at info, which would drop trace and debug before they reach the
    // layer.
    void SetUp() override { logger.set_level(spdlog::level::trace); }
};

// The mapping is not one to one: trace and debug share 0, err and critical share 254.
TEST_F(VornLogLayerTest, EachLevelMapsToItsCode) {
    const std::vector<std::pair<spdlog::level::level_enum, std::uint8_t>> levels{
        {spdlog::level::trace, 0}, {spdlog::level::debug, 0}, {spdlog::level::info, 10},
        {spdlog::level::warn, 30}, {spdlog::level::err, 254}, {spdlog::level::critical, 254},
    };
    for (const auto& [level, code] : levels) {
        logger.log(level, "event");
    }
    ASSERT_EQ(sink->entries.size(), levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(sink->entries[i].level, levels[i].second);
    }
}

TEST_F(VornLogLayerTest, RecordCarriesTheFormattedMessageAndNothingOfTheEvent) {
    // Read before logging and cut to whole seconds like the entry's own time, so the entry cannot
    // be earlier; the upper bound leaves five seconds for a slow run.
    auto before =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    logger.error("UI accept error: {} ({})", "Too many open files", 24);
    ASSERT_EQ(sink->entries.size(), 1u);
    const LogEntry& entry = sink->entries.front();
    EXPECT_EQ(entry.src, "vorn_browser_ui");
    EXPECT_TRUE(entry.tags.empty());
    // The message is the formatted text alone, without the time, level or line end that a spdlog
    // pattern would add.
    EXPECT_EQ(entry.message, "UI accept error: Too many open files (24)");
    EXPECT_EQ(entry.aux, 0u);
    EXPECT_GE(entry.ts, before);
    EXPECT_LE(entry.ts, before + 5);
}

// An empty message still makes an entry, and a line break does not split one.
TEST_F(VornLogLayerTest, EmptyAndMultiLineMessagesPassUnchanged) {
    logger.info("");
    logger.info("one\ntwo");
    ASSERT_EQ(sink->entries.size(), 2u);
    EXPECT_EQ(sink->entries[0].message, "");
    EXPECT_EQ(sink->entries[1].message, "one\ntwo");
}

}  // namespace
}  // namespace vorn_browser_ui
