/*
 * Measures and writes HTML-escaped text through one shared table of replacements, so the measured
 * size matches what is appended and a caller can reserve it beforehand.
 */
#include "content/html_escape.hpp"

#include <optional>

namespace vorn_browser_ui {

namespace {

std::optional<std::string_view> reference_for(char c) {
    switch (c) {
        case '"':
            return "&#34;";
        case '&':
            return "&#38;";
        case '\'':
            return "&#39;";
        case '<':
            return "&#60;";
        case '>':
            return "&#62;";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::size_t escaped_html_size(std::string_view text) {
    std::size_t size = 0;
    for (char c : text) {
        const auto reference = reference_for(c);
        // A replaced character counts with its whole reference, so "a<b" measures 1 + 5 + 1 = 7.
        size += reference ? reference->size() : 1;
    }
    return size;
}

void append_escaped_html(std::string& out, std::string_view text) {
    for (char c : text) {
        if (const auto reference = reference_for(c)) {
            out.append(*reference);
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace vorn_browser_ui
