#include "health_monitor.hpp"
#include "process_metrics.hpp"
#include "raw_exchange.hpp"
#include "response_stream.hpp"
#include "served_test.hpp"
#include "server_process.hpp"
#include "unix_client.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vorn_reliability {
namespace {

using namespace std::chrono_literals;
using vorn_test::check_response_stream;
using vorn_test::get_request;
using vorn_test::next_response;
using vorn_test::StreamCheck;
using vorn_test::UnixClient;

// Every test runs beside a monitor that must be answered throughout, and ends by checking that
// the server let go of every connection the faulty clients left (its sockets: the answer files a
// worker keeps for what it sent are no connection's).
class BrokenClients : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text();
        // The monitor's own connection is part of the baseline.
        monitor.emplace(server.socket_path());
        std::this_thread::sleep_for(50ms);
        baseline = open_sockets(server.pid());
    }

    void TearDown() override {
        MonitorReport report = monitor->stop();
        std::printf("monitor: %zu /health answers, slowest %lld us\n", report.answered,
                    static_cast<long long>(report.slowest.count()));
        EXPECT_EQ(report.failures, 0u) << report.first_failure;
        EXPECT_GT(report.answered, 0u);
        EXPECT_TRUE(descriptors_settle())
            << open_sockets(server.pid()) << " sockets open, baseline " << baseline;
        EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
        EXPECT_EQ(server.stderr_text(), "");
    }

    bool descriptors_settle() {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (open_sockets(server.pid()) > baseline + 1) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    vorn_test::ServerProcess server;
    std::optional<HealthMonitor> monitor;
    std::size_t baseline = 0;
};

TEST_F(BrokenClients, RequestsDribbledAByteAtATimeOnManyConnectionsAreServed) {
    constexpr int connections = 16;
    const std::string requests = get_request("/health") + get_request("/css/dashboard.css") +
                                 get_request("/", {"x-forwarded-prefix: /admin/"}, "HEAD");
    std::vector<UnixClient> clients;
    clients.reserve(connections);
    for (int i = 0; i < connections; ++i) {
        clients.emplace_back(server.socket_path());
    }
    // Interleaved: every connection has half a request in the server at any moment.
    for (char byte : requests) {
        for (auto& client : clients) {
            client.send(std::string(1, byte));
        }
        std::this_thread::sleep_for(100us);
    }
    for (auto& client : clients) {
        EXPECT_EQ(next_response(client).status, 200);
        EXPECT_EQ(next_response(client).header("content-type"), "text/css");
        auto page_head = client.read_response(true);
        ASSERT_TRUE(page_head);
        EXPECT_EQ(page_head->status, 200);
        EXPECT_TRUE(page_head->body.empty());
    }
}

TEST_F(BrokenClients, PeersVanishingMidRequestCostOnlyTheirConnection) {
    const std::string body_promised =
        "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
        std::string(5000, 'b');
    const std::vector<std::string> cut_short{
        "",
        "G",
        "GET /hea",
        "GET /health HTTP/1.1\r\nHost: x\r\nx-forwarded-prefix: /ad",
        "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
        "GET /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n",
        body_promised,
        std::string{"PRI * HTTP/2.0\r\n"},
    };
    for (int round = 0; round < 50; ++round) {
        for (const auto& partial : cut_short) {
            UnixClient client{server.socket_path()};
            client.send(partial);
        }
    }
}

// The peer ends its sending half while its bytes still look like the start of the HTTP/2
// preface: what it sent is all there is, served as HTTP/1, and the connection ends.
TEST_F(BrokenClients, InputEndingInsideThePrefaceCheckIsServedAndTheConnectionEnds) {
    struct Case {
        std::string sent;
        std::vector<int> statuses;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"PRI", {}},
        {"GET / HTTP/1.1\r\n", {}},
        // The version in the preface's request line is none that HTTP/1 knows.
        {"PRI * HTTP/2.0\r\n", {400}},
        {"PRI * HTTP/2.0\r\n\r\nSM\r", {400}},
    };
    for (const auto& c : cases) {
        Exchange answer = send_and_read_all(server.socket_path(), c.sent);
        EXPECT_TRUE(answer.closed) << testing::PrintToString(c.sent);
        StreamCheck check = check_response_stream(answer.received);
        ASSERT_TRUE(check.ok()) << check.fault;
        std::vector<int> statuses;
        statuses.reserve(check.responses.size());
        for (const auto& response : check.responses) {
            statuses.push_back(response.status);
        }
        EXPECT_EQ(statuses, c.statuses) << testing::PrintToString(c.sent);
    }
}

// A large response the client stops reading: the server's write fails or blocks, and either
// way it must let the connection go once the client has gone.
TEST_F(BrokenClients, PeersVanishingMidResponseCostOnlyTheirConnection) {
    const std::string big = get_request("/css/bootstrap.min.css");
    const std::string three = big + big + big;
    for (int round = 0; round < 100; ++round) {
        UnixClient client{server.socket_path()};
        client.send(three);
        std::array<char, 4096> some{};
        std::size_t wanted = static_cast<std::size_t>(round % 4) * 1024 + 1;
        ssize_t got = ::recv(client.fd(), some.data(), wanted, MSG_WAITALL);
        ASSERT_GT(got, 0);
    }
    // Clients that never read a byte of what they asked for.
    std::vector<UnixClient> silent;
    for (int i = 0; i < 50; ++i) {
        silent.emplace_back(server.socket_path());
        silent.back().send(big + big);
    }
    std::this_thread::sleep_for(100ms);
    silent.clear();
}

TEST_F(BrokenClients, AClientThatStopsReadingHoldsUpNoOneElse) {
    // Its socket buffer fills and the server's write to it waits, for as long as it likes.
    UnixClient stalled{server.socket_path()};
    stalled.send(get_request("/css/bootstrap.min.css") + get_request("/css/bootstrap.min.css"));
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 20; ++i) {
        Exchange answer =
            send_and_read_all(server.socket_path(),
                              get_request("/css/bootstrap-icons.min.css", {"Connection: close"}));
        StreamCheck check = check_response_stream(answer.received);
        ASSERT_TRUE(check.ok()) << check.fault;
        ASSERT_EQ(check.responses.size(), 1u);
        EXPECT_EQ(check.responses[0].status, 200);
    }
}

}  // namespace
}  // namespace vorn_reliability
