/*
 * Parses a comma-separated list of level directives and answers which level a logger gets. Bare
 * levels end up in every_logger_, named ones in targets_, and level_for consults the named ones
 * first. With "warn,db=debug", the logger "db::pool" gets debug and "net" gets warn.
 */
#include "diagnostics/level_filter.hpp"

#include <boost/beast/core/string.hpp>

#include <array>
#include <cstdlib>
#include <utility>

namespace vorn_browser_ui {

namespace {

using spdlog::level::level_enum;

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Names match without regard to ASCII case, so "WARN" and "warn" are the same level.
std::optional<level_enum> parse_level(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, level_enum>, 7> names{{
        {"trace", level_enum::trace},
        {"debug", level_enum::debug},
        {"info", level_enum::info},
        {"warn", level_enum::warn},
        {"error", level_enum::err},
        {"critical", level_enum::critical},
        {"off", level_enum::off},
    }};
    for (const auto& [text, level] : names) {
        if (boost::beast::iequals(text, name)) {
            return level;
        }
    }
    return std::nullopt;
}

// The name must end where the target ends or go on with "::", so "db" covers "db" and "db::pool"
// but not "dbx".
bool covers(std::string_view target, std::string_view logger_name) {
    if (!logger_name.starts_with(target)) {
        return false;
    }
    std::string_view rest = logger_name.substr(target.size());
    return rest.empty() || rest.starts_with("::");
}

}  // namespace

LevelFilter LevelFilter::server_default() {
    LevelFilter filter;
    filter.targets_.push_back({"vorn_browser_ui", level_enum::info});
    return filter;
}

std::optional<LevelFilter> LevelFilter::parse(std::string_view directives) {
    LevelFilter filter;
    bool any = false;
    while (true) {
        std::size_t comma = directives.find(',');
        // Without a comma the count is npos, and substr then takes all the remaining text.
        std::string_view item = trim_spaces(directives.substr(0, comma));
        // Empty items are skipped, so a doubled or trailing comma does no harm.
        if (!item.empty()) {
            std::size_t equals = item.find('=');
            std::string_view level_text = equals == item.npos ? item : item.substr(equals + 1);
            auto level = parse_level(trim_spaces(level_text));
            // One bad directive rejects the whole text, including the directives already read.
            if (!level) {
                return std::nullopt;
            }
            if (equals == item.npos) {
                // A later bare level replaces an earlier one.
                filter.every_logger_ = *level;
            } else {
                std::string_view target = trim_spaces(item.substr(0, equals));
                if (target.empty()) {
                    return std::nullopt;
                }
                filter.targets_.push_back({std::string{target}, *level});
            }
            any = true;
        }
        if (comma == directives.npos) {
            break;
        }
        directives.remove_prefix(comma + 1);
    }
    if (!any) {
        return std::nullopt;
    }
    return filter;
}

LevelFilter LevelFilter::from_environment() {
    const char* text = std::getenv("SPDLOG_LEVEL");
    if (text == nullptr) {
        return server_default();
    }
    // Text that is set but empty or malformed gives the default, just as an unset variable does.
    return parse(text).value_or(server_default());
}

level_enum LevelFilter::level_for(std::string_view logger_name) const {
    const Directive* best = nullptr;
    for (const Directive& directive : targets_) {
        if (!covers(directive.target, logger_name)) {
            continue;
        }
        // On equal lengths the later directive wins, so "db=info,db=debug" yields debug.
        if (best == nullptr || directive.target.size() >= best->target.size()) {
            best = &directive;
        }
    }
    if (best != nullptr) {
        return best->level;
    }
    return every_logger_.value_or(level_enum::off);
}

}  // namespace vorn_browser_ui
