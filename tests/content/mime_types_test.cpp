/*
 * Checks how mime_type_for_path derives a content type from a path: it takes the last component,
 * then the text behind that component's last dot, and looks this up without regard to case. The
 * cases are grouped by rule, and a path without a known extension must give default_mime_type.
 */
#include "content/mime_types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn_browser_ui {
namespace {

// The path is a plain string and no such file has to exist.
struct MimeCase {
    std::string path;
    std::string type;
};

class MimeTypeForPathTest : public testing::TestWithParam<MimeCase> {};

TEST_P(MimeTypeForPathTest, ChoosesFromTheLastComponentsExtension) {
    EXPECT_EQ(mime_type_for_path(GetParam().path), GetParam().type) << GetParam().path;
}

// In the last case "map" decides and the "css" before it does not count, so a source map is served
// as JSON.
INSTANTIATE_TEST_SUITE_P(
    KnownExtensions, MimeTypeForPathTest,
    testing::Values(MimeCase{"css/dashboard.css", "text/css"},
                    MimeCase{"js/dashboard.js", "text/javascript"},
                    MimeCase{"favicon.svg", "image/svg+xml"},
                    MimeCase{"fonts/bootstrap-icons.woff", "application/font-woff"},
                    MimeCase{"fonts/bootstrap-icons.woff2", "font/woff2"},
                    MimeCase{"index.html", "text/html"}, MimeCase{"data.json", "application/json"},
                    MimeCase{"logo.png", "image/png"}, MimeCase{"favicon.ico", "image/x-icon"},
                    MimeCase{"notes.txt", "text/plain"},
                    MimeCase{"css/bootstrap.min.css.map", "application/json"}));

INSTANTIATE_TEST_SUITE_P(CaseInsensitive, MimeTypeForPathTest,
                         testing::Values(MimeCase{"css/Dashboard.CSS", "text/css"},
                                         MimeCase{"a.Js", "text/javascript"},
                                         MimeCase{"f.WOFF2", "font/woff2"}));

// "..js" has an extension because a dot stands before the last one, unlike ".hidden" in the group
// below, whose single dot opens the name.
INSTANTIATE_TEST_SUITE_P(
    Components, MimeTypeForPathTest,
    testing::Values(MimeCase{"css/dashboard.css/", "text/css"},  // trailing "/" ignored
                    MimeCase{"css\\dashboard.css", "text/css"},  // "\\" is no separator
                    MimeCase{"js/bootstrap.bundle.min.js", "text/javascript"},  // last dot counts
                    MimeCase{"..js", "text/javascript"}));

// Each case falls through for its own reason: no dot in the name, a dot only in the directory, a
// leading dot, the special name "..", nothing behind the dot, an extension without a known type,
// or no component at all.
INSTANTIATE_TEST_SUITE_P(NoOrUnknownExtension, MimeTypeForPathTest,
                         testing::Values(MimeCase{"README", std::string{default_mime_type}},
                                         MimeCase{"dir.d/README", std::string{default_mime_type}},
                                         MimeCase{".hidden", std::string{default_mime_type}},
                                         MimeCase{"css/..", std::string{default_mime_type}},
                                         MimeCase{"name.", std::string{default_mime_type}},
                                         MimeCase{"archive.tar.xz", std::string{default_mime_type}},
                                         MimeCase{"", std::string{default_mime_type}},
                                         MimeCase{"/", std::string{default_mime_type}}));

}  // namespace
}  // namespace vorn_browser_ui
