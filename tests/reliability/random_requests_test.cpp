#include "health_monitor.hpp"
#include "raw_exchange.hpp"
#include "request_mutator.hpp"
#include "response_stream.hpp"
#include "server_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn_reliability {
namespace {

using namespace std::chrono_literals;
using vorn_test::Bodies;
using vorn_test::check_response_stream;
using vorn_test::StreamCheck;

std::size_t requests_to_try() {
    const char* wanted = std::getenv("VORN_RANDOM_REQUESTS");
    return wanted ? std::stoul(wanted) : 100000;
}

struct Tally {
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> responses{0};
    std::atomic<std::size_t> faults{0};
    std::mutex first_fault_lock;
    std::string first_fault;

    void fault(const std::string& what, const std::string& sent) {
        if (faults++ > 0) {
            return;
        }
        std::lock_guard lock{first_fault_lock};
        first_fault = what + " for " + std::to_string(sent.size()) +
                      " bytes sent: " + testing::PrintToString(sent.substr(0, 200));
    }
};

// One sender: volleys on fresh connections until the shared budget of requests is spent.
void send_volleys(const std::filesystem::path& socket_path, std::uint32_t seed, std::size_t budget,
                  Tally& tally) {
    RequestMutator mutator{seed};
    while (tally.requests < budget && tally.faults == 0) {
        Volley volley = mutator.next();
        tally.requests += volley.requests;
        ++tally.connections;
        Exchange answer = send_and_read_all(socket_path, volley.bytes);
        if (!answer.closed) {
            tally.fault("no close after the sender finished", volley.bytes);
            continue;
        }
        StreamCheck check = check_response_stream(
            answer.received, volley.heads_only ? Bodies::omitted : Bodies::present);
        if (!check.ok()) {
            tally.fault(check.fault, volley.bytes);
            continue;
        }
        for (const auto& response : check.responses) {
            if (response.status >= 500) {
                tally.fault("status " + std::to_string(response.status), volley.bytes);
            }
        }
        tally.responses += check.responses.size();
    }
}

TEST(RandomRequests, EveryAnswerIsWellFramedAndTheMonitorIsServedThroughout) {
    vorn_test::ServerProcess server;
    ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
    HealthMonitor monitor{server.socket_path()};

    const std::size_t budget = requests_to_try();
    const unsigned senders = 32;
    Tally tally;
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < senders; ++i) {
        threads.emplace_back(
            [&, i] { send_volleys(server.socket_path(), 20240601 + i, budget, tally); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    MonitorReport report = monitor.stop();

    std::printf(
        "random and damaged requests: %zu tried on %zu connections, %zu answers, "
        "%.1f s (%.0f requests/s); monitor %zu answers, slowest %lld us\n",
        tally.requests.load(), tally.connections.load(), tally.responses.load(), seconds,
        static_cast<double>(tally.requests) / seconds, report.answered,
        static_cast<long long>(report.slowest.count()));
    RecordProperty("requests_tried", static_cast<int>(tally.requests));
    EXPECT_EQ(tally.faults, 0u) << tally.first_fault;
    EXPECT_GE(tally.requests, budget);
    EXPECT_EQ(report.failures, 0u) << report.first_failure;
    EXPECT_GT(report.answered, 0u);
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // A handler that threw would have said so here.
    EXPECT_EQ(server.stderr_text(), "");
}

}  // namespace
}  // namespace vorn_reliability
