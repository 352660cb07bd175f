/*
 * Decodes first and checks afterwards, because an escape can hide a bad byte: "%FF" is plain ASCII
 * as sent but not valid UTF-8 once decoded.
 */
#include "routing/path_capture.hpp"

#include "text/utf8.hpp"

#include <boost/url/pct_string_view.hpp>

namespace vorn_browser_ui {

std::optional<std::string> decode_capture(std::string_view raw_tail) {
    auto escaped = boost::urls::make_pct_string_view(raw_tail);
    std::string decoded = escaped ? escaped->decode() : std::string{raw_tail};
    if (!is_valid_utf8(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

}  // namespace vorn_browser_ui
