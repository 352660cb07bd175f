#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_browser_ui {

// The length of the text once the quotation mark, ampersand, apostrophe and angle brackets are
// replaced by their decimal character references.
std::size_t escaped_html_size(std::string_view text);

// Appends the text with those five characters replaced by "&#34;", "&#38;", "&#39;", "&#60;"
// and "&#62;"; every other byte, non-ASCII included, is copied as it is.
void append_escaped_html(std::string& out, std::string_view text);

}  // namespace vorn_browser_ui
