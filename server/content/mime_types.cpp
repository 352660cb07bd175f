/*
 * Derives a MIME type from a path in three steps: cut out the last component, take what follows
 * its last dot, and scan a small table for it. A step that finds nothing leads to the default
 * type, so callers get a usable value for whatever path they pass.
 */
#include "content/mime_types.hpp"

#include <boost/beast/core/string.hpp>

#include <array>
#include <optional>
#include <utility>

namespace vorn_browser_ui {

namespace {

using MimeEntry = std::pair<std::string_view, std::string_view>;

// "woff" keeps the older "application/font-woff", which is what browsers have long been sent
// for this catalogue's font.
constexpr std::array<MimeEntry, 22> mime_table{{
    {"css", "text/css"},          {"csv", "text/csv"},         {"gif", "image/gif"},
    {"htm", "text/html"},         {"html", "text/html"},       {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},       {"js", "text/javascript"},
    {"json", "application/json"}, {"map", "application/json"}, {"mjs", "text/javascript"},
    {"otf", "font/otf"},          {"pdf", "application/pdf"},  {"png", "image/png"},
    {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},         {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"webp", "image/webp"},      {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
}};

std::string_view last_component(std::string_view path) {
    // Trailing slashes are skipped, so "css/site.css/" yields "site.css"; a path of slashes alone
    // yields an empty component.
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> extension_of(std::string_view component) {
    // The second dot of ".." is at position 1 and would pass the test below as an empty extension.
    if (component == "..") {
        return std::nullopt;
    }
    const auto dot = component.rfind('.');
    // A dot at 0 marks a name such as ".css", which has no extension. "a.min.js" gives "js", and
    // "a." gives an empty extension that matches no table entry.
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return component.substr(dot + 1);
}

}  // namespace

std::string_view mime_type_for_extension(std::string_view extension) {
    for (const auto& [known, type] : mime_table) {
        if (boost::beast::iequals(known, extension)) {
            return type;
        }
    }
    return default_mime_type;
}

std::string_view mime_type_for_path(std::string_view path) {
    const auto extension = extension_of(last_component(path));
    return extension ? mime_type_for_extension(*extension) : default_mime_type;
}

}  // namespace vorn_browser_ui
