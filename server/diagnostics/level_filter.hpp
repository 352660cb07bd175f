#pragma once

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {

// Per-logger levels from comma-separated directives, each LEVEL (every logger) or NAME=LEVEL.
// A directive for NAME also covers NAME::anything; the longest matching name wins.
class LevelFilter {
  public:
    struct Directive {
        std::string target;
        spdlog::level::level_enum level;
    };

    // Only vorn_browser_ui at info; every other logger off.
    static LevelFilter server_default();
    // nullopt when the text holds no directive or any directive does not parse.
    static std::optional<LevelFilter> parse(std::string_view directives);
    // SPDLOG_LEVEL when it is set and parses, otherwise the server default.
    static LevelFilter from_environment();

    spdlog::level::level_enum level_for(std::string_view logger_name) const;

  private:
    std::optional<spdlog::level::level_enum> every_logger_;
    std::vector<Directive> targets_;
};

}  // namespace vorn_browser_ui
