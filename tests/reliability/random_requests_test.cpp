/*
 * Sender threads throw generated request volleys at one server, each volley on its own connection,
 * while a health monitor runs beside them. Every exchange passes three checks in turn: the server
 * closed the connection, the bytes parse as well-framed responses, and the statuses fit what the
 * volley expects. The senders share one tally, whose request count ends the run and whose first
 * fault stops all of them early. The test reads the results only after joining the senders and
 * stopping the monitor.
 */
#include "health_monitor.hpp"
#include "raw_exchange.hpp"
#include "request_mutator.hpp"
#include "response_stream.hpp"
#include "server_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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

// The variable must start with a number, as std::stoul throws otherwise.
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
        // The atomic increment picks one winner among senders that fail at the same moment, so
        // only one of them ever writes the text; later faults are just counted.
        if (faults++ > 0) {
            return;
        }
        std::lock_guard lock{first_fault_lock};
        // PrintToString escapes unprintable bytes, and the cut at 200 keeps a long volley from
        // flooding the test output.
        first_fault = what + " for " + std::to_string(sent.size()) +
                      " bytes sent: " + testing::PrintToString(sent.substr(0, 200));
    }
};

// The parser's refusal of a request it cannot frame: the connection ends after it. (The
// router's own 400, for a path that is not UTF-8, has a body and keeps the connection.)
bool is_refusal(const vorn_test::StreamedResponse& response) {
    // An empty body is what tells the parser's 400 from the router's, while 413 and 431 count as
    // refusals whatever their length.
    return (response.status == 400 && response.content_length == 0) || response.status == 413 ||
           response.status == 431;
}

// What is wrong with a volley's answers, or nothing: every leading whole request gets its own
// status in order, a refusal closes the connection, and no request gets a server error.
std::string wrong_answer(const Volley& volley,
                         const std::vector<vorn_test::StreamedResponse>& responses) {
    // A 100 Continue comes only when the body had not arrived yet: it is left out.
    std::vector<vorn_test::StreamedResponse> got;
    std::ranges::copy_if(responses, std::back_inserter(got),
                         [](const auto& response) { return response.status >= 200; });
    for (std::size_t i = 0; i < volley.leading_statuses.size(); ++i) {
        // Here i equals the number of final answers: with three statuses expected and two answers
        // received, the message reads "answered 2 times of 3".
        if (i >= got.size()) {
            return "whole request answered " + std::to_string(i) + " times of " +
                   std::to_string(volley.leading_statuses.size());
        }
        if (got[i].status != volley.leading_statuses[i]) {
            return "answer " + std::to_string(i) + " is " + std::to_string(got[i].status) +
                   ", not " + std::to_string(volley.leading_statuses[i]);
        }
    }
    // Answers past the leading ones have no expected status, since they belong to whatever
    // followed the whole requests; they still must be neither a server error nor a refusal that
    // keeps the connection.
    for (const auto& response : got) {
        if (response.status >= 500) {
            return "status " + std::to_string(response.status);
        }
        if (is_refusal(response) && !response.closes) {
            return "refusal " + std::to_string(response.status) + " without connection: close";
        }
    }
    return {};
}

// One sender: volleys on fresh connections until the shared budget of requests is spent.
void send_volleys(const std::filesystem::path& socket_path, std::uint32_t seed, std::size_t budget,
                  Tally& tally) {
    RequestMutator mutator{seed};
    // The budget is checked before a volley and not within it, so the senders together may
    // overshoot by the volleys under way. A fault found by any sender ends the loop for all.
    while (tally.requests < budget && tally.faults == 0) {
        Volley volley = mutator.next();
        // Counted before sending, so a volley that turns out faulty is included in the total.
        tally.requests += volley.requests;
        ++tally.connections;
        Exchange answer = send_and_read_all(socket_path, volley.bytes);
        if (!answer.closed) {
            tally.fault("no close after the sender finished", volley.bytes);
            continue;
        }
        // Answers to HEAD carry no body even when they state a length, so the checker has to be
        // told not to expect one; otherwise it would take the next head for body bytes.
        StreamCheck check = check_response_stream(
            answer.received, volley.heads_only ? Bodies::omitted : Bodies::present);
        if (!check.ok()) {
            tally.fault(check.fault, volley.bytes);
            continue;
        }
        if (std::string wrong = wrong_answer(volley, check.responses); !wrong.empty()) {
            tally.fault(wrong, volley.bytes);
            continue;
        }
        // Interim 1xx answers are included here, though wrong_answer leaves them out.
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
        // The index is captured by value because the loop changes it while the threads start. Each
        // sender gets its own fixed seed, so no two mutators start from the same one and a rerun
        // uses the same seeds.
        threads.emplace_back(
            [&, i] { send_volleys(server.socket_path(), 20240601 + i, budget, tally); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Stopped after the last sender, so its checks span the whole load, and before the server is
    // stopped, so that the shutdown does not count as a failure.
    MonitorReport report = monitor.stop();

    std::printf(
        "random and damaged requests: %zu tried on %zu connections, %zu answers, "
        "%.1f s (%.0f requests/s); monitor %zu answers, slowest %lld us\n",
        tally.requests.load(), tally.connections.load(), tally.responses.load(), seconds,
        static_cast<double>(tally.requests) / seconds, report.answered,
        static_cast<long long>(report.slowest.count()));
    RecordProperty("requests_tried", static_cast<int>(tally.requests));
    // The senders are joined by now, so the fault text can be read without its lock.
    EXPECT_EQ(tally.faults, 0u) << tally.first_fault;
    // A fault ends the senders early, so this may fail along with the check above it.
    EXPECT_GE(tally.requests, budget);
    EXPECT_EQ(report.failures, 0u) << report.first_failure;
    // Without this, a monitor that never completed a check would pass with zero failures.
    EXPECT_GT(report.answered, 0u);
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // A handler that threw would have said so here.
    EXPECT_EQ(server.stderr_text(), "");
}

}  // namespace
}  // namespace vorn_reliability
