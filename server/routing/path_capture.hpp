#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn_browser_ui {

// A wildcard tail as the handler gets it: percent-decoded, and nullopt unless the result is
// valid UTF-8. Text whose escapes are malformed is taken literally, as nothing can decode it.
std::optional<std::string> decode_capture(std::string_view raw_tail);

}  // namespace vorn_browser_ui
