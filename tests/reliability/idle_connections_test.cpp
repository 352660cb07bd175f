#include "process_metrics.hpp"
#include "server_process.hpp"
#include "unix_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vorn_reliability {
namespace {

using namespace std::chrono_literals;
using vorn_test::UnixClient;

std::size_t idle_connection_count() {
    const char* wanted = std::getenv("VORN_IDLE_CONNECTIONS");
    return wanted ? std::stoul(wanted) : 10000;
}

// Waits until the server holds no more descriptors than the baseline (its sessions have ended).
bool settles_to(pid_t pid, std::size_t baseline, std::chrono::seconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (open_descriptors(pid) > baseline) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(IdleConnections, TenThousandHeldWhileHealthKeepsAnswering) {
    const std::size_t count = idle_connection_count();
    // Both ends of every connection live in processes with this limit: the server inherits it.
    ASSERT_TRUE(raise_descriptor_limit(count + 1024));
    vorn_test::ServerProcess server;
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    // One round first, so that the worker threads' arenas exist before the baseline.
    ASSERT_EQ(
        vorn_test::request_once(server.socket_path(), vorn_test::get_request("/health"))->status,
        200);
    const std::size_t baseline_fds = open_descriptors(server.pid());
    const std::size_t rss_before = resident_kib(server.pid()).value();

    // Each connection asks once and then stays open and silent: a keep-alive connection
    // between requests, the state a proxy's idle pool leaves them in.
    std::vector<UnixClient> held;
    held.reserve(count);
    const std::string request = vorn_test::get_request("/health");
    for (std::size_t i = 0; i < count; ++i) {
        held.emplace_back(server.socket_path(), 20s);
        held.back().send(request);
    }
    std::size_t answered = 0;
    for (auto& client : held) {
        auto response = client.read_response();
        answered += response && response->status == 200 ? 1 : 0;
    }
    ASSERT_EQ(answered, count);
    std::this_thread::sleep_for(200ms);
    const std::size_t rss_held = resident_kib(server.pid()).value();
    EXPECT_GE(open_descriptors(server.pid()), count);

    // With all of them open, new and old connections are served.
    for (int i = 0; i < 20; ++i) {
        auto response = vorn_test::request_once(server.socket_path(), request);
        ASSERT_TRUE(response) << "no answer on fresh connection " << i;
        ASSERT_EQ(response->status, 200) << "fresh connection " << i;
    }
    for (std::size_t index : {std::size_t{0}, count / 2, count - 1}) {
        held[index].send(request);
        auto response = held[index].read_response();
        ASSERT_TRUE(response) << "no answer on held connection " << index;
        ASSERT_EQ(response->status, 200) << "held connection " << index;
    }

    const double per_connection =
        (static_cast<double>(rss_held) - static_cast<double>(rss_before)) * 1024.0 /
        static_cast<double>(count);
    std::printf(
        "idle connections held: %zu; server RSS %zu KiB before, %zu KiB held; "
        "%.0f bytes per idle connection\n",
        count, rss_before, rss_held, per_connection);
    RecordProperty("connections", static_cast<int>(count));
    RecordProperty("rss_bytes_per_connection", static_cast<int>(per_connection));

    held.clear();
    EXPECT_TRUE(settles_to(server.pid(), baseline_fds, 20s))
        << open_descriptors(server.pid()) << " descriptors still open, " << baseline_fds
        << " before";
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace vorn_reliability
