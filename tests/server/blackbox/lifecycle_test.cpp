#include "served_test.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace vorn_test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::string banner_for(const std::filesystem::path& socket_path) {
    return "\nVorn Browser Admin UI\n=====================\nSocket: " + socket_path.string() +
           "\n\n";
}

std::filesystem::path lock_path_of(const std::filesystem::path& socket_path) {
    return socket_path.string() + ".lock";
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, StopsCleanlyRemovingTheSocketAndLogging) {
    int signal = GetParam();
    ServerProcess server;
    ASSERT_TRUE(server.wait_until_ready());
    EXPECT_EQ(server.stdout_text(), banner_for(server.socket_path()));
    // Until the accept loop runs, a stop signal still has its default action; an answered
    // request shows the loop, and so its listeners, are up.
    ASSERT_TRUE(request_once(server.socket_path(), get_request("/health")));
    UnixClient open_connection{server.socket_path()};
    ASSERT_EQ(server.stop(signal), 0) << server.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(server.socket_path()));
    // Removing the lock file could let two starting servers lock two different files.
    EXPECT_TRUE(std::filesystem::is_regular_file(lock_path_of(server.socket_path())));
    EXPECT_EQ(server.stderr_text(), "");
    std::string log = server_log(server);
    EXPECT_THAT(log, HasSubstr("\t0\t10\t-\tStarting Vorn Browser Admin UI on unix:" +
                               server.socket_path().string() + "\n"));
    EXPECT_THAT(log, HasSubstr("\t0\t10\t-\tUI server listening on unix:" +
                               server.socket_path().string() + "\n"));
    std::string name = std::string{"SIG"} + sigabbrev_np(signal);
    EXPECT_THAT(log, HasSubstr("\tReceived " + name + ", shutting down UI...\n"));
}

// SIGHUP too: by its default action it would end the process with the records still buffered
// lost and the socket file left behind.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(Lifecycle, SignalsDuringTheStopAreAbsorbed) {
    ServerProcess server;
    ASSERT_TRUE(server.wait_until_ready());
    // An answered request means the accept loop runs, so its signal listeners are installed.
    ASSERT_TRUE(request_once(server.socket_path(), get_request("/health")));
    server.send_signal(SIGINT);
    // Signals keep coming through the whole stop sequence and teardown, up to the exit itself:
    // none of them may end the process by its default action.
    std::optional<int> status;
    for (int sent = 0; sent < 100000 && !(status = server.wait_exit(0ms)); ++sent) {
        server.send_signal(std::array{SIGTERM, SIGINT, SIGHUP}[sent % 3]);
    }
    EXPECT_EQ(status.value_or(server.wait_exit().value_or(-1)), 0);
}

TEST(Lifecycle, StaleSocketFileIsReplaced) {
    TempDir dir;
    auto socket_path = dir.path() / "vorn_browser" / "ui.sock";
    std::filesystem::create_directories(socket_path.parent_path());
    std::ofstream{socket_path} << "left behind";
    ServerProcess server{{{"VORN_SOCKET_DIR", dir.path().string()}}};
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    EXPECT_TRUE(std::filesystem::is_socket(socket_path));
    EXPECT_EQ(request_once(socket_path, get_request("/health"))->status, 200);
}

ino_t inode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// A socket that no process listens on any more, as a killed server leaves it.
void leave_dead_socket_at(const std::filesystem::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

TEST(Lifecycle, DeadSocketIsReplaced) {
    TempDir dir;
    auto socket_path = dir.path() / "vorn_browser" / "ui.sock";
    std::filesystem::create_directories(socket_path.parent_path());
    leave_dead_socket_at(socket_path);
    ServerProcess server{{{"VORN_SOCKET_DIR", dir.path().string()}}};
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    EXPECT_EQ(request_once(socket_path, get_request("/health"))->status, 200);
}

// Removing a live instance's socket would leave that instance running but unreachable.
TEST(Lifecycle, SecondInstanceOnTheSamePathLeavesTheFirstAlone) {
    TempDir dir;
    ServerProcess first{{{"VORN_SOCKET_DIR", dir.path().string()}}};
    ASSERT_TRUE(first.wait_until_ready()) << first.stderr_text();
    auto first_socket = inode_of(first.socket_path());

    ServerProcess second{{{"VORN_SOCKET_DIR", dir.path().string()}}};
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.stderr_text(), "UI server error: another instance is listening on " +
                                        first.socket_path().string() + "\n");
    EXPECT_EQ(second.stdout_text(), "");
    EXPECT_EQ(inode_of(first.socket_path()), first_socket);
    EXPECT_EQ(request_once(first.socket_path(), get_request("/health"))->status, 200);
    ASSERT_EQ(first.stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(first.socket_path()));
}

// A live server that holds no lock beside its socket (its lock file deleted under it, or an
// older build that takes none) is found by asking its socket, and again at every later start.
TEST(Lifecycle, LiveServerWithoutALockFileIsLeftAloneToo) {
    TempDir dir;
    const ServerProcess::Environment environment{{"VORN_SOCKET_DIR", dir.path().string()}};
    ServerProcess first{environment};
    ASSERT_TRUE(first.wait_until_ready()) << first.stderr_text();
    auto first_socket = inode_of(first.socket_path());
    std::filesystem::remove(lock_path_of(first.socket_path()));

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ServerProcess next{environment};
        EXPECT_EQ(next.wait_exit(), 1);
        EXPECT_EQ(next.stderr_text(), "UI server error: another instance is listening on " +
                                          first.socket_path().string() + "\n");
        EXPECT_FALSE(std::filesystem::exists(lock_path_of(first.socket_path())));
    }
    EXPECT_EQ(inode_of(first.socket_path()), first_socket);
    EXPECT_EQ(request_once(first.socket_path(), get_request("/health"))->status, 200);
}

// Holds an exclusive flock on the file for as long as it lives, as a running server does.
class HeldLock {
  public:
    explicit HeldLock(const std::filesystem::path& path)
        : fd_{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)} {
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    }
    ~HeldLock() { ::close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

  private:
    int fd_;
};

// Whatever keeps the lock from being taken ends the start before anything at the path is
// touched, live listener or not.
TEST(Lifecycle, LockThatCannotBeTakenEndsTheStartTouchingNothing) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<HeldLock>(const std::filesystem::path& lock)> block;
        std::function<std::string(const std::filesystem::path& socket)> error;
    };
    const std::vector<Case> cases{
        {"held by another process",
         [](const auto& lock) { return std::make_unique<HeldLock>(lock); },
         [](const auto& socket) { return "another instance is listening on " + socket.string(); }},
        {"a directory in its place",
         [](const auto& lock) {
             std::filesystem::create_directory(lock);
             return nullptr;
         },
         [](const auto& socket) {
             return "cannot lock " + lock_path_of(socket).string() +
                    ": Is a directory (os error 21)";
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        auto socket_path = dir.path() / "vorn_browser" / "ui.sock";
        std::filesystem::create_directories(socket_path.parent_path());
        write_file(socket_path, "left behind");
        auto held = test.block(lock_path_of(socket_path));
        ServerProcess server{{{"VORN_SOCKET_DIR", dir.path().string()}}};
        EXPECT_EQ(server.wait_exit(), 1);
        EXPECT_EQ(server.stderr_text(), "UI server error: " + test.error(socket_path) + "\n");
        EXPECT_EQ(server.stdout_text(), "");
        EXPECT_EQ(read_file(socket_path), "left behind");
    }
}

// Whether a server just started has replaced whatever was at its path and answers there. Its
// banner comes after the old file is gone, so from then on the path leads only to it, never to
// a listener that was left at the path before.
bool serves_on_its_path(ServerProcess& server) {
    while (server.stdout_text() != banner_for(server.socket_path())) {
        if (server.wait_exit(0ms)) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    if (!server.wait_until_ready()) {
        return false;
    }
    auto response = request_once(server.socket_path(), get_request("/health"));
    return response && response->status == 200;
}

// A supervisor restarts a crashed server at once. The killed server's listener can go on
// accepting for a while after the process has been reaped (io_uring tears its rings down
// later), and must not be taken for a live instance.
TEST(Lifecycle, StartRightAfterAKillServes) {
    TempDir sockets;
    const ServerProcess::Environment environment{{"VORN_SOCKET_DIR", sockets.path().string()}};
    std::optional<ServerProcess> server{std::in_place, environment};
    ASSERT_TRUE(serves_on_its_path(*server)) << server->stderr_text();
    constexpr int restarts = 20;
    int refused = 0;
    std::string refusal;
    for (int restart = 0; restart < restarts; ++restart) {
        server->send_signal(SIGKILL);
        ASSERT_EQ(server->wait_exit(), -SIGKILL);
        server.emplace(environment);
        if (serves_on_its_path(*server)) {
            continue;
        }
        ASSERT_TRUE(server->wait_exit(0ms)) << "started but does not answer";
        ++refused;
        refusal = server->stderr_text();
        // The next restart needs a live server to kill: start again until one serves.
        for (int attempt = 0; !serves_on_its_path(*server); ++attempt) {
            ASSERT_LT(attempt, 100) << "refused for good: " << server->stderr_text();
            std::this_thread::sleep_for(10ms);
            server.emplace(environment);
        }
    }
    EXPECT_EQ(refused, 0) << "of " << restarts
                          << " starts right after a kill; the last said: " << refusal;
}

// With its socket's directory removed, a server goes on running but nobody reaches it, and
// a new server can start on the path (the lock file went with the directory). The old one's
// stop must then leave the new one's socket alone.
TEST(Lifecycle, SocketDirectoryRemovedWhileServingLeavesTheNextServerAlone) {
    TempDir dir;
    const ServerProcess::Environment environment{{"VORN_SOCKET_DIR", dir.path().string()}};
    ServerProcess removed{environment};
    ASSERT_TRUE(removed.wait_until_ready()) << removed.stderr_text();
    std::filesystem::remove_all(removed.socket_path().parent_path());

    ServerProcess next{environment};
    ASSERT_TRUE(serves_on_its_path(next)) << next.stderr_text();
    ASSERT_EQ(removed.stop(SIGTERM), 0);
    ASSERT_TRUE(std::filesystem::is_socket(next.socket_path()));
    EXPECT_EQ(request_once(next.socket_path(), get_request("/health"))->status, 200);
    ASSERT_EQ(next.stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(next.socket_path()));
}

TEST(Lifecycle, DefaultsToTheSocketUnderHome) {
    ServerProcess server{{{"VORN_SOCKET_DIR", std::nullopt}}};
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    EXPECT_EQ(server.socket_path(), server.home() / "vorn/var/sockets/vorn_browser/ui.sock");
    EXPECT_EQ(server.stdout_text(), banner_for(server.socket_path()));
}

TEST(Lifecycle, PathTooLongForASocketAddressFailsAfterTheBanner) {
    TempDir dir;
    std::string base = dir.path().string() + "/";
    base += std::string(108 - base.size() - std::string{"/vorn_browser/ui.sock"}.size(), 'd');
    ServerProcess server{{{"VORN_SOCKET_DIR", base}}};
    ASSERT_EQ(server.socket_path().string().size(), 108u);
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_EQ(server.stdout_text(), banner_for(server.socket_path()));
    EXPECT_EQ(server.stderr_text(), "UI server error: path must be shorter than SUN_LEN\n");
}

TEST(Lifecycle, DirectoryAtTheSocketPathFailsTheBindAndStays) {
    for (const char* inside : {"", "inside"}) {
        SCOPED_TRACE(std::string{"directory content: '"} + inside + "'");
        TempDir dir;
        auto in_the_way = dir.path() / "vorn_browser" / "ui.sock";
        std::filesystem::create_directories(in_the_way / inside);
        ServerProcess server{{{"VORN_SOCKET_DIR", dir.path().string()}}};
        EXPECT_EQ(server.wait_exit(), 1);
        EXPECT_EQ(server.stderr_text(), "UI server error: Address already in use (os error 98)\n");
        EXPECT_TRUE(std::filesystem::is_directory(in_the_way));
    }
}

TEST(Lifecycle, MissingHomeIsFatal) {
    ServerProcess server{{{"VORN_SOCKET_DIR", std::nullopt}, {"HOME", std::nullopt}}};
    EXPECT_EQ(server.wait_exit(), 101);
    EXPECT_THAT(server.stderr_text(), HasSubstr("HOME must be set: "));
}

// Exhausts the server's descriptors: accepting fails, is logged, and serving resumes once
// connections close.
TEST(Lifecycle, AcceptFailuresAreLoggedAndServingResumes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "UBSan's type checks in the server need free descriptors";
#endif
    // The limit is set at the start: an accept that io_uring keeps armed takes the limit in
    // force when it was armed, and would not see one lowered later.
    rlim_t idle_descriptors = 0;
    {
        ServerProcess probe;
        ASSERT_TRUE(probe.wait_until_ready());
        ASSERT_EQ(request_once(probe.socket_path(), get_request("/health"))->status, 200);
        // Once the probe's own connection is closed on the server's side too.
        std::this_thread::sleep_for(200ms);
        for (const auto& entry :
             std::filesystem::directory_iterator{"/proc/" + std::to_string(probe.pid()) + "/fd"}) {
            (void)entry;
            ++idle_descriptors;
        }
        ASSERT_EQ(probe.stop(SIGTERM), 0);
    }
    ServerProcess server{{}, {.descriptors = idle_descriptors + 2}};
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    // Well past the two spare descriptors, whatever the probe's count was off by (a connection
    // of its own still closing, say).
    std::vector<UnixClient> clients;
    clients.reserve(20);
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back(server.socket_path());
    }
    std::this_thread::sleep_for(200ms);
    clients.clear();
    std::optional<HttpResponse> response;
    for (int attempt = 0; attempt < 50 && !response; ++attempt) {
        try {
            UnixClient client{server.socket_path(), 1s};
            client.send(get_request("/health"));
            response = client.read_response();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(response) << server.stderr_text();
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(server.stop(SIGTERM), 0);
    EXPECT_THAT(server_log(server), HasSubstr("\t254\t-\tUI accept error: Too many open files"));
}

}  // namespace
}  // namespace vorn_test
