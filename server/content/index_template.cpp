/*
 * Builds the page by alternating fixed template pieces with escaped values, after measuring both
 * to reserve the buffer.
 */
#include "content/index_template.hpp"

#include "content/html_escape.hpp"
#include "index_template_text.hpp"

namespace vorn_browser_ui {

namespace {

namespace page = detail::index_page;

// The page starts and ends with a piece, so render() can pair piece i with slot i and close with
// the last piece.
static_assert(page::pieces.size() == page::slots.size() + 1);

constexpr std::size_t fixed_size() {
    std::size_t size = 0;
    for (std::string_view piece : page::pieces) {
        size += piece.size();
    }
    return size;
}

}  // namespace

std::string IndexTemplate::render() const {
    const auto value_for = [this](page::TemplateSlot slot) -> std::string_view {
        // Each slot other than prefix gets the version, so a new kind of slot needs its own case
        // here.
        return slot == page::TemplateSlot::prefix ? base_path : version;
    };

    // Sized up front so that the page is built with a single allocation.
    std::size_t size = fixed_size();
    for (page::TemplateSlot slot : page::slots) {
        size += escaped_html_size(value_for(slot));
    }
    std::string out;
    out.reserve(size);

    for (std::size_t i = 0; i < page::slots.size(); ++i) {
        out.append(page::pieces[i]);
        append_escaped_html(out, value_for(page::slots[i]));
    }
    out.append(page::pieces.back());
    return out;
}

}  // namespace vorn_browser_ui
