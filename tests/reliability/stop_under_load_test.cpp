#include "served_test.hpp"
#include "server_process.hpp"
#include "unix_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace vorn_reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vorn_test::ServerProcess;
using vorn_test::UnixClient;

// Keep-alive clients asking for /health as fast as they are answered; a client whose
// connection fails reconnects, so the load follows the socket path across a restart.
class HealthLoad {
  public:
    HealthLoad(std::filesystem::path socket_path, std::size_t connections)
        : socket_path_{std::move(socket_path)} {
        for (std::size_t i = 0; i < connections; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    ~HealthLoad() { stop(); }

    void stop() {
        stopping_ = true;
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    std::uint64_t answered() const { return answered_; }
    // Waits until the count has grown by the given amount; false on time-out.
    bool answers_more(std::uint64_t more, std::chrono::milliseconds within) const {
        std::uint64_t target = answered_ + more;
        auto deadline = Clock::now() + within;
        while (answered_ < target) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

  private:
    void run() {
        std::optional<UnixClient> client;
        const std::string request = vorn_test::get_request("/health");
        while (!stopping_) {
            try {
                if (!client) {
                    client.emplace(socket_path_, 2s);
                }
                client->send(request);
                auto response = client->read_response();
                if (response && response->status == 200) {
                    ++answered_;
                    continue;
                }
            } catch (const std::exception&) {
                std::this_thread::sleep_for(2ms);
            }
            client.reset();
        }
    }

    std::filesystem::path socket_path_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> answered_{0};
    std::vector<std::thread> threads_;
};

TEST(StopUnderLoad, SigtermFromSixtyFourBusyConnectionsExitsCleanly) {
    ServerProcess server;
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    HealthLoad load{server.socket_path(), 64};
    ASSERT_TRUE(load.answers_more(2000, 10s));

    auto signalled = Clock::now();
    server.send_signal(SIGTERM);
    // A stop that waited for the busy connections would never come: they never go idle.
    auto status = server.wait_exit(30s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    load.stop();
    std::printf("SIGTERM under load from 64 connections: exit after %lld ms, %llu answers before\n",
                static_cast<long long>(took.count()),
                static_cast<unsigned long long>(load.answered()));
    ASSERT_EQ(status, 0) << server.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(server.socket_path()));
    EXPECT_EQ(server.stderr_text(), "");
    // The logger drained before the exit: the last line made it to the file, whole.
    std::string log = vorn_test::server_log(server);
    EXPECT_THAT(log, testing::EndsWith("\tReceived SIGTERM, shutting down UI...\n"));
}

TEST(StopUnderLoad, KilledServerIsReplacedAndServiceResumes) {
    vorn_test::TempDir sockets;
    const ServerProcess::Environment environment{{"VORN_SOCKET_DIR", sockets.path().string()}};
    ServerProcess first{environment};
    ASSERT_TRUE(first.wait_until_ready()) << first.stderr_text();
    HealthLoad load{first.socket_path(), 16};
    ASSERT_TRUE(load.answers_more(1000, 10s));

    first.send_signal(SIGKILL);
    ASSERT_EQ(first.wait_exit(5s), -SIGKILL);
    // Nothing ran on the way out: the socket file stays, and nobody answers on it once the
    // kernel has torn down the dead process's io_uring rings (milliseconds after its end: an
    // accept still in flight holds the listener until then).
    ASSERT_TRUE(std::filesystem::is_socket(first.socket_path()));
    bool refused = false;
    for (auto deadline = std::chrono::steady_clock::now() + 2s;
         !refused && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        try {
            UnixClient probe{first.socket_path()};
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);

    ServerProcess second{environment};
    ASSERT_TRUE(second.wait_until_ready()) << second.stderr_text();
    // The same clients, reconnecting by path, reach the new server.
    EXPECT_TRUE(load.answers_more(1000, 10s));
    load.stop();
    EXPECT_EQ(second.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace vorn_reliability
