/*
 * Checks that decoding a path capture resolves percent escapes, leaves a plus sign and malformed
 * escapes such as "%zz" as they stand, and gives nullopt when the decoded bytes are not UTF-8, as
 * with "%C3", a lead byte without its continuation.
 */
#include "routing/path_capture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {
namespace {

TEST(Capture, IsPercentDecodedAndMustBeUtf8) {
    struct Case {
        std::string_view raw;
        std::optional<std::string> decoded;
    };
    const std::vector<Case> cases{
        {"dashboard.css", "dashboard.css"},
        {"css%5Cdashboard.css", "css\\dashboard.css"},
        {"a%2Fb", "a/b"},
        {"a+b", "a+b"},
        {"caf%C3%A9", "caf\xc3\xa9"},
        {"%ff", std::nullopt},
        {"%C3", std::nullopt},
        {"%ED%A0%80", std::nullopt},
        {"%zz", "%zz"},
        {"100%", "100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_capture(c.raw), c.decoded) << c.raw;
    }
}

}  // namespace
}  // namespace vorn_browser_ui
