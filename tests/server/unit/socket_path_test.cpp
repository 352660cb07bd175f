/*
 * Checks how the socket's path is built from two optional settings, a socket directory and a home
 * directory. Most tests pass both values straight to socket_path_from, so they need no
 * environment; the last one sets VORN_SOCKET_DIR and calls ui_socket_path, which shows that the
 * value is not cached.
 */
#include "process/socket_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn_browser_ui {
namespace {

// nullopt stands for an unset variable and "" for one that is set but empty; the two lead to
// different paths.
struct SocketPathCase {
    std::optional<std::string> socket_dir;
    std::optional<std::string> home;
    std::string expected;
};

class SocketPathTest : public ::testing::TestWithParam<SocketPathCase> {};

TEST_P(SocketPathTest, JoinsBaseWithServiceDirectoryAndSocketName) {
    const auto& c = GetParam();
    auto path = socket_path_from(c.socket_dir, c.home);
    ASSERT_TRUE(path.has_value()) << path.error();
    // Compares the native text, not path objects, so that doubled slashes and ".." must come
    // through untouched.
    EXPECT_EQ(path->native(), c.expected);
}

// The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
const std::string not_utf8 = "/run/\xff\xfe";

// A socket directory that is set wins even when empty, giving a relative path; one that is not
// UTF-8 counts as unset and home takes over, with "vorn/var/sockets" added.
INSTANTIATE_TEST_SUITE_P(
    Environments, SocketPathTest,
    ::testing::Values(
        SocketPathCase{"/run/x", std::nullopt, "/run/x/vorn_browser/ui.sock"},
        SocketPathCase{"/run/x", "/home/u", "/run/x/vorn_browser/ui.sock"},
        SocketPathCase{"/run/x/", std::nullopt, "/run/x/vorn_browser/ui.sock"},
        SocketPathCase{"", "/home/u", "vorn_browser/ui.sock"},
        SocketPathCase{"sockets", std::nullopt, "sockets/vorn_browser/ui.sock"},
        SocketPathCase{"/a//b/../c", std::nullopt, "/a//b/../c/vorn_browser/ui.sock"},
        SocketPathCase{std::nullopt, "/home/u", "/home/u/vorn/var/sockets/vorn_browser/ui.sock"},
        SocketPathCase{std::nullopt, "/home/u/", "/home/u/vorn/var/sockets/vorn_browser/ui.sock"},
        SocketPathCase{std::nullopt, "/", "/vorn/var/sockets/vorn_browser/ui.sock"},
        SocketPathCase{std::nullopt, "", "vorn/var/sockets/vorn_browser/ui.sock"},
        SocketPathCase{not_utf8, "/home/u", "/home/u/vorn/var/sockets/vorn_browser/ui.sock"},
        SocketPathCase{"/run/\xc3\xa9t\xc3\xa9", std::nullopt,
                       "/run/\xc3\xa9t\xc3\xa9/vorn_browser/ui.sock"}));

TEST(SocketPathFailure, NeitherVariableUsableIsTheHomeFault) {
    auto missing = socket_path_from(std::nullopt, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("HOME must be set: ")) << missing.error();

    // Both faults share the prefix, but the text after it must tell a missing value from an
    // unreadable one.
    auto garbled = socket_path_from(not_utf8, not_utf8);
    ASSERT_FALSE(garbled.has_value());
    EXPECT_TRUE(garbled.error().starts_with("HOME must be set: ")) << garbled.error();
    EXPECT_NE(garbled.error(), missing.error());
}

TEST(SocketPathFailure, ReadsTheEnvironmentOnEveryCall) {
    ::setenv("VORN_SOCKET_DIR", "/first", 1);
    EXPECT_EQ(ui_socket_path()->native(), "/first/vorn_browser/ui.sock");
    ::setenv("VORN_SOCKET_DIR", "/second", 1);
    EXPECT_EQ(ui_socket_path()->native(), "/second/vorn_browser/ui.sock");
    ::unsetenv("VORN_SOCKET_DIR");
}

}  // namespace
}  // namespace vorn_browser_ui
