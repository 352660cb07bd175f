/*
 * Runs make_trusted_directories on small trees built in a temporary directory and checks what was
 * made or which error came back. The table tests give each case a fresh directory, let its prepare
 * function lay out links and files, and then ask for a path through them. Two kinds of failure are
 * kept apart: an error of the system, for which refused() is false, and a Distrust verdict on a
 * directory that does exist.
 */
#include "rovivoz_ided/files/trusted_directories.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rovivoz_ided::files::Distrust;
using rovivoz_ided::files::make_trusted_directories;
using vorn_test::TempDir;

// The expected message further down spells this number out, so the two must change together.
constexpr uid_t nobody = 65534;

// The walk follows the kernel's path rules: links are followed from where they lie, `..` steps
// back from where the walk really is, and what is judged is the directory a name leads to.
TEST(TrustedDirectories, WalkThePathAsTheKernelDoes) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> prepare;
        std::string asked;
        std::string made;
    };
    const std::vector<Case> cases{
        {"a relative link, then .. back to where it lies",
         [](const fs::path& root) {
             fs::create_directories(root / "a" / "b");
             // The link leads to a/b, so `..` from there is a and the new directory is a/c.
             // Shortening "link/../c" as text would wrongly give c beside the link.
             fs::create_symlink("a/b", root / "link");
         },
         "link/../c", "a/c"},
        {"an absolute link to a directory made of several",
         [](const fs::path& root) {
             fs::create_directories(root / "x" / "y");
             // The target is absolute, so the walk has to leave the place of the link and start
             // again from the root.
             fs::create_symlink(root / "x" / "y", root / "to-y");
         },
         "to-y/new/deeper", "x/y/new/deeper"},
        {"nothing there yet", [](const fs::path&) {}, "p/q/r", "p/q/r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.path());
        const auto made = make_trusted_directories(dir.path() / c.asked, 0750);
        ASSERT_TRUE(made) << made.error().text;
        // symlink_status does not follow the last name, so a link left in that place would not
        // pass for a directory.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / c.made)));
    }
}

TEST(TrustedDirectories, APathThatCannotBeWalkedIsTheSystemsErrorNotARefusal) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> prepare;
        std::errc error;
    };
    const std::vector<Case> cases{
        {"a file on the way",
         [](const fs::path& root) { vorn_test::write_file(root / "t", "a file"); },
         std::errc::not_a_directory},
        {"links in a loop",
         [](const fs::path& root) {
             // A link may be made before its target exists, so the two can point at each other.
             // The walk must give up after some number of links instead of going round for ever.
             fs::create_symlink(root / "t2", root / "t");
             fs::create_symlink(root / "t", root / "t2");
         },
         std::errc::too_many_symbolic_link_levels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.path());
        // The obstacle is always named t, and "below" makes the walk go through it instead of
        // ending there.
        const auto made = make_trusted_directories(dir.path() / "t" / "below", 0750);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().error, c.error);
        EXPECT_FALSE(made.error().refused());
    }
}

// A link of this account leads into a directory of another: the directory is refused by the
// name the walk reached it under, and nothing is made in it.
TEST(TrustedDirectories, WhatALinkLeadsToIsJudgedInTurn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another account needs root";
    }
    TempDir dir;
    fs::create_directory(dir.path() / "theirs");
    // The test runs as root, which can normally write here whoever owns the directory. The refusal
    // therefore has to come from the walk's own check of the owner.
    ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), nobody, nobody), 0);
    fs::create_symlink(dir.path() / "theirs", dir.path() / "mine");
    const auto made = make_trusted_directories(dir.path() / "mine" / "logs", 0750);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().error, Distrust::owned_by_another_account);
    // The text names "theirs", where the link leads, not the "mine" that was asked for.
    EXPECT_EQ(made.error().text,
              (dir.path() / "theirs").string() + " is owned by another account (uid 65534)");
    EXPECT_FALSE(fs::exists(dir.path() / "theirs" / "logs"));
}

}  // namespace
