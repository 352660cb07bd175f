#include "health_monitor.hpp"
#include "server_process.hpp"
#include "unix_client.hpp"

#include <sched.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn_reliability {
namespace {

using namespace std::chrono_literals;
using vorn_test::UnixClient;

// A client that keeps its pipeline full of requests that cost the server more to answer than
// they cost to send, and drains the answers as fast as they come.
class PipelineHog {
  public:
    PipelineHog(const std::filesystem::path& socket_path, const std::string& request)
        : client_{socket_path, 10s} {
        std::string batch;
        for (int i = 0; i < 16; ++i) {
            batch += request;
        }
        sender_ = std::thread{[this, batch] { send_until_stopped(batch); }};
        reader_ = std::thread{[this] { drain_until_stopped(); }};
    }
    ~PipelineHog() {
        stopping_ = true;
        ::shutdown(client_.fd(), SHUT_RDWR);
        sender_.join();
        reader_.join();
    }
    PipelineHog(const PipelineHog&) = delete;
    PipelineHog& operator=(const PipelineHog&) = delete;

    std::size_t bytes_received() const { return received_; }

  private:
    void send_until_stopped(const std::string& batch) {
        try {
            while (!stopping_) {
                client_.send(batch);
            }
        } catch (const std::exception&) {
            // Shut down by the destructor.
        }
    }
    void drain_until_stopped() {
        std::vector<char> sink(64 * 1024);
        while (!stopping_) {
            ssize_t got = ::recv(client_.fd(), sink.data(), sink.size(), 0);
            if (got <= 0) {
                return;
            }
            received_ += static_cast<std::size_t>(got);
        }
    }

    UnixClient client_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> received_{0};
    std::thread sender_;
    std::thread reader_;
};

// A fresh connection's request, given longer than a client's usual 5 s: under a sanitizer on a
// loaded machine an answer served in turn can take seconds, while a starved one never comes.
std::optional<vorn_test::HttpResponse> fresh_health_check(
    const std::filesystem::path& socket_path) {
    UnixClient client{socket_path, 20s};
    client.send(vorn_test::get_request("/health"));
    return client.read_response(false);
}

// Whether the hog gets more than `bytes` within 10 s.
bool served_beyond(const PipelineHog& hog, std::size_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (hog.bytes_received() <= bytes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return hog.bytes_received() > bytes;
}

// The server starts one worker per processor it may run on; a child inherits the affinity of
// the thread that forks it.
class AffinityForChildren {
  public:
    explicit AffinityForChildren(int processors) {
        ::sched_getaffinity(0, sizeof(original_), &original_);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &original_)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        ::sched_setaffinity(0, sizeof(narrowed), &narrowed);
    }
    ~AffinityForChildren() { ::sched_setaffinity(0, sizeof(original_), &original_); }
    AffinityForChildren(const AffinityForChildren&) = delete;
    AffinityForChildren& operator=(const AffinityForChildren&) = delete;

  private:
    cpu_set_t original_{};
};

struct HogCase {
    const char* name;
    std::string request;
};

void PrintTo(const HogCase& hog, std::ostream* out) {
    *out << hog.name;
}

class PipeliningFairness : public ::testing::TestWithParam<HogCase> {};

// More pipelining clients than worker threads: a connection whose next request is already
// waiting must still let the others have their turn, whichever way its answers leave.
TEST_P(PipeliningFairness, FullPipelinesDoNotStarveOtherConnections) {
    constexpr int workers = 2;
    constexpr int hogs = workers + 4;
    std::unique_ptr<vorn_test::ServerProcess> server;
    {
        AffinityForChildren narrowed{workers};
        server = std::make_unique<vorn_test::ServerProcess>();
    }
    ASSERT_TRUE(server->wait_until_ready()) << server->stderr_text();

    HealthMonitor monitor{server->socket_path()};
    std::vector<std::unique_ptr<PipelineHog>> hogging;
    hogging.reserve(hogs);
    for (int i = 0; i < hogs; ++i) {
        hogging.push_back(std::make_unique<PipelineHog>(server->socket_path(), GetParam().request));
    }
    // Every hog is being served before the fresh connections come.
    for (const auto& hog : hogging) {
        ASSERT_TRUE(served_beyond(*hog, 0)) << "a hog was never served";
    }

    std::vector<std::size_t> served_before_fresh;
    served_before_fresh.reserve(hogging.size());
    for (const auto& hog : hogging) {
        served_before_fresh.push_back(hog->bytes_received());
    }
    std::chrono::milliseconds slowest_fresh{0};
    for (int i = 0; i < 10; ++i) {
        auto started = std::chrono::steady_clock::now();
        auto response = fresh_health_check(server->socket_path());
        ASSERT_TRUE(response) << "no answer on fresh connection " << i;
        ASSERT_EQ(response->status, 200) << "fresh connection " << i;
        slowest_fresh =
            std::max(slowest_fresh, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started));
    }
    MonitorReport report = monitor.stop();
    // Nor does a hog that has had its turn wait for good: each is served on.
    for (std::size_t i = 0; i < hogging.size(); ++i) {
        EXPECT_TRUE(served_beyond(*hogging[i], served_before_fresh[i]))
            << "hog " << i << " waits for good after its turn";
    }
    std::size_t hog_bytes = 0;
    for (const auto& hog : hogging) {
        hog_bytes += hog->bytes_received();
    }
    hogging.clear();

    std::printf(
        "pipelining fairness, %s: %d hogs on %d workers got %zu bytes; slowest fresh "
        "connection %lld ms, slowest keep-alive health check %lld ms\n",
        GetParam().name, hogs, workers, hog_bytes, static_cast<long long>(slowest_fresh.count()),
        static_cast<long long>(report.slowest.count() / 1000));
    EXPECT_GT(hog_bytes, 0u);
    // Starved, the fresh connections and the monitor's checks are never answered and their
    // clients give up (after 20 s and 5 s), which fails the checks above and this one; served in
    // turn they wait for milliseconds, which the figures above show.
    EXPECT_EQ(report.failures, 0u) << report.first_failure;
}

// Answers that go by a plain send (a head alone, rendered anew for a prefix too long to keep),
// from a memory file, and spliced through a pipe: each way out has its turn taken alike.
INSTANTIATE_TEST_SUITE_P(
    WaysOut, PipeliningFairness,
    ::testing::Values(HogCase{"plain_send", "HEAD / HTTP/1.1\r\nHost: x\r\nx-forwarded-prefix: /" +
                                                std::string(4000, 'p') + "\r\n\r\n"},
                      HogCase{"memory_file",
                              "GET / HTTP/1.1\r\nHost: x\r\nx-forwarded-prefix: /admin\r\n\r\n"},
                      HogCase{"spliced", "GET /css/bootstrap.min.css HTTP/1.1\r\nHost: x\r\n\r\n"}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace vorn_reliability
