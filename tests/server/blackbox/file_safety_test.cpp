// What the server makes on disk, and what it finds there made by others: no other account may
// move its socket or write its log, a directory another account could change is refused, and
// nothing planted at the log's path is followed or waited for.
#include "file_modes.hpp"
#include "served_test.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorn_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr uid_t nobody = 65534;

void give_to_nobody(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0) << path;
}

// Today's log file name, as the server names it (the UTC date).
std::string todays_log_name() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::array<char, 16> name{};
    std::strftime(name.data(), name.size(), "%m-%d.log", &utc);
    return name.data();
}

bool appears_within(const std::function<bool()>& seen, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 5ms) {
        if (seen()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return seen();
}

std::vector<std::string> entries_below(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        names.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FileSafetyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "another account's files need root to make";
        }
    }
    ServerProcess::Environment environment() const {
        return {{"HOME", home.path().string()}, {"VORN_SOCKET_DIR", sockets().string()}};
    }
    fs::path sockets() const { return home.path() / "sock"; }
    fs::path log_dir() const { return home.path() / "vorn/var/logs/vorn_browser_ui"; }

    TempDir home;
};

// Under any umask, the directories the server makes are never writable by group or others, its
// log files are at most 0640, and the socket keeps the kernel's mode less the umask: under the
// unit's 0007 that is srwxrwx---, so the proxy's group can connect.
TEST_F(FileSafetyTest, NoOtherAccountMayWriteWhatTheServerMakesWhateverTheUmask) {
    for (const mode_t mask : {0000, 0002, 0007, 0022, 0077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir run;
        const fs::path socket_base = run.path() / "sock";
        std::optional<ServerProcess> server;
        {
            const ScopedUmask umask(mask);
            server.emplace(ServerProcess::Environment{{"HOME", run.path().string()},
                                                      {"VORN_SOCKET_DIR", socket_base.string()}});
        }
        ASSERT_TRUE(server->wait_until_ready()) << server->stderr_text();
        const fs::path logs = run.path() / "vorn/var/logs/vorn_browser_ui";
        const fs::path log_file = logs / todays_log_name();
        ASSERT_TRUE(appears_within([&] { return fs::exists(log_file); }, 5s));

        for (const auto& dir : {socket_base, socket_base / "vorn_browser"}) {
            EXPECT_EQ(mode_of(dir), octal(0755 & ~mask)) << dir;
        }
        for (const auto& dir :
             {run.path() / "vorn", run.path() / "vorn/var", run.path() / "vorn/var/logs", logs}) {
            EXPECT_EQ(mode_of(dir), octal(0750 & ~mask)) << dir;
        }
        EXPECT_EQ(mode_of(log_file), octal(0640 & ~mask));
        EXPECT_EQ(mode_of(server->socket_path()), octal(0777 & ~mask));
        EXPECT_EQ(server->stop(SIGTERM), 0);
    }
}

// The issue as another account meets it: under umask 000, with every directory on the way
// open for it to pass, it can neither move the live socket away (and put its own listener in
// its place) nor add a forged line to the log.
TEST_F(FileSafetyTest, AnotherAccountCanNeitherMoveTheSocketNorWriteTheLog) {
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    std::optional<ServerProcess> server;
    {
        const ScopedUmask umask(0);
        server.emplace(environment());
    }
    ASSERT_TRUE(server->wait_until_ready()) << server->stderr_text();
    const fs::path log_file = log_dir() / todays_log_name();
    ASSERT_TRUE(appears_within([&] { return fs::exists(log_file); }, 5s));

    const std::string as_nobody =
        "setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c "
        "'mv \"$1\" \"$1.moved\"; echo forged >> \"$2\"' sh " +
        server->socket_path().string() + " " + log_file.string() + " 2>/dev/null";
    (void)std::system(as_nobody.c_str());

    EXPECT_TRUE(fs::is_socket(fs::symlink_status(server->socket_path()))) << "the socket moved";
    EXPECT_EQ(request_once(server->socket_path(), get_request("/health"))->status, 200);
    ASSERT_EQ(server->stop(SIGTERM), 0);
    EXPECT_THAT(read_file(log_file), ::testing::Not(HasSubstr("forged")));
}

// A directory on the socket's path that another account could change, or a link on it that
// another account owns, is refused before anything is made or touched; a sticky directory that
// all may write, as /tmp, is not.
TEST_F(FileSafetyTest, ASocketDirectoryAnotherAccountCouldChangeIsRefusedAtStart) {
    struct Case {
        const char* name;
        fs::path dir;
        std::function<void(const fs::path&)> change;
        std::string reason;
    };
    const fs::path own = sockets() / "vorn_browser";
    const std::vector<Case> cases{
        {"made by another account", own, give_to_nobody,
         own.string() + " is owned by another account (uid 65534)"},
        {"base writable by all", sockets(), [](const fs::path& d) { ::chmod(d.c_str(), 0777); },
         sockets().string() + " is writable by group or others and has no sticky bit (mode 0777)"},
        {"writable by its group", own, [](const fs::path& d) { ::chmod(d.c_str(), 0770); },
         own.string() + " is writable by group or others and has no sticky bit (mode 0770)"},
        {"a link on the way that another account may point elsewhere", sockets(),
         [this](const fs::path& d) {
             fs::remove(d);
             fs::create_directories(home.path() / "real");
             fs::create_symlink(home.path() / "real", d);
             ASSERT_EQ(::lchown(d.c_str(), nobody, nobody), 0);
         },
         sockets().string() + " is a link owned by another account (uid 65534)"},
        {"sticky and writable by all, as /tmp", sockets(),
         [](const fs::path& d) { ::chmod(d.c_str(), 01777); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sockets());
        fs::remove_all(home.path() / "real");
        fs::create_directories(c.dir);
        c.change(c.dir);
        const auto before = entries_below(sockets());

        ServerProcess server{environment()};
        if (c.reason.empty()) {
            ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
            EXPECT_EQ(server.stop(SIGTERM), 0);
            continue;
        }
        EXPECT_EQ(server.wait_exit(), 1);
        EXPECT_EQ(server.stderr_text(), "UI server error: refusing the socket path " +
                                            server.socket_path().string() + ": " + c.reason + "\n");
        EXPECT_EQ(server.stdout_text(), "") << "the banner before the refusal";
        EXPECT_EQ(entries_below(sockets()), before) << "something was touched";
    }
}

// Something other than a log file at the day's path, put there before the start, or a log tree
// another account made first (as under /tmp, where the log root falls back without a home):
// the server serves and stops as ever, reports the failed writes at once, and follows nothing.
TEST_F(FileSafetyTest, NothingPlantedOnTheLogPathIsFollowedOrWaitedFor) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& day_file, const fs::path& victim)> plant;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"a link to a file only root may read",
         [](const fs::path& day_file, const fs::path& victim) {
             fs::create_symlink(victim, day_file);
         },
         "not a regular file"},
        {"a FIFO",
         [](const fs::path& day_file, const fs::path&) {
             ASSERT_EQ(::mkfifo(day_file.c_str(), 0600), 0);
         },
         "not a regular file"},
        {"a tree made first by another account, with a link at the day's name",
         [this](const fs::path& day_file, const fs::path& victim) {
             fs::create_symlink(victim, day_file);
             for (fs::path dir = day_file.parent_path(); dir != home.path();
                  dir = dir.parent_path()) {
                 give_to_nobody(dir);
             }
         },
         "a directory on the path is owned by another account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.path() / "vorn");
        fs::remove_all(sockets());
        TempDir elsewhere;
        const fs::path victim = elsewhere.path() / "root-only";
        write_file(victim, "secret\n");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(log_dir());
        c.plant(log_dir() / todays_log_name(), victim);

        ServerProcess server{environment()};
        ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
        const std::string said = "vorn-logger: write failed: " + c.reason;
        EXPECT_TRUE(appears_within(
            [&] { return server.stderr_text().find(said) != std::string::npos; }, 2s))
            << "not said while serving: " << server.stderr_text();
        EXPECT_EQ(request_once(server.socket_path(), get_request("/health"))->status, 200);
        EXPECT_EQ(server.stop(SIGTERM), 0) << "the stop waits for the log";
        EXPECT_EQ(read_file(victim), "secret\n");
    }
}

}  // namespace
}  // namespace vorn_test
