/*
 * Checks how a text of level directives becomes a level for each logger name, from strict parsing
 * to the fallback for unusable text. The cases parse a text or take a ready-made filter, then ask
 * it for the level of the server's logger and of some other name. The last test goes through
 * SPDLOG_LEVEL, which belongs to the whole process, and leaves it unset.
 */
#include "diagnostics/level_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn_browser_ui {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
    std::string directives;
    level_enum server;  // vorn_browser_ui
    level_enum other;   // any other logger, spdlog's default one included
};

// A bare level covers the loggers without an item of their own, wherever it stands:
// "vorn_browser_ui=trace, error" gives the server trace and the others err. With no bare level the
// others are off.
TEST(LevelFilter, DirectivesSetEachLoggersLevel) {
    const std::vector<FilterCase> cases{
        {"trace", level_enum::trace, level_enum::trace},
        {"DEBUG", level_enum::debug, level_enum::debug},
        {"vorn_browser_ui=debug", level_enum::debug, level_enum::off},
        {"warn,vorn_browser_ui=trace", level_enum::trace, level_enum::warn},
        {"vorn_browser_ui=trace, error", level_enum::trace, level_enum::err},
        {"other=info", level_enum::off, level_enum::info},
        {"vorn_browser_ui=off", level_enum::off, level_enum::off},
        {"critical", level_enum::critical, level_enum::critical},
        {"info,,", level_enum::info, level_enum::info},
    };
    for (const auto& c : cases) {
        auto filter = LevelFilter::parse(c.directives);
        // Stops here on a rejected text, since the lines below dereference the optional.
        ASSERT_TRUE(filter.has_value()) << c.directives;
        EXPECT_EQ(filter->level_for("vorn_browser_ui"), c.server) << c.directives;
        EXPECT_EQ(filter->level_for("other"), c.other) << c.directives;
    }
}

// One bad item voids its good neighbours, as in "info,bogus", and a text without a single item is
// rejected too.
TEST(LevelFilter, AnyBadItemRejectsTheWholeText) {
    for (std::string text : {"", " , ", "verbose", "info,bogus", "vorn_browser_ui=", "=info",
                             "vorn_browser_ui=loud"}) {
        EXPECT_FALSE(LevelFilter::parse(text).has_value()) << '"' << text << '"';
    }
}

TEST(LevelFilter, ServerDefaultPassesOnlyTheServerAtInfo) {
    LevelFilter filter = LevelFilter::server_default();
    EXPECT_EQ(filter.level_for("vorn_browser_ui"), level_enum::info);
    EXPECT_EQ(filter.level_for("vorn_browser_ui::http"), level_enum::info);
    // A name counts as the server's when it is equal or goes on with "::"; sharing the first
    // letters is not enough.
    EXPECT_EQ(filter.level_for("vorn_browser_uix"), level_enum::off);
    EXPECT_EQ(filter.level_for(""), level_enum::off);
}

TEST(LevelFilter, EnvironmentFallsBackToTheDefault) {
    ::setenv("SPDLOG_LEVEL", "nonsense", 1);
    EXPECT_EQ(LevelFilter::from_environment().level_for("vorn_browser_ui"), level_enum::info);
    EXPECT_EQ(LevelFilter::from_environment().level_for(""), level_enum::off);
    ::setenv("SPDLOG_LEVEL", "debug", 1);
    EXPECT_EQ(LevelFilter::from_environment().level_for(""), level_enum::debug);
    ::unsetenv("SPDLOG_LEVEL");
    EXPECT_EQ(LevelFilter::from_environment().level_for("vorn_browser_ui"), level_enum::info);
}

}  // namespace
}  // namespace vorn_browser_ui
