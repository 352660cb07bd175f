/*
 * A background thread polls /health over one kept connection and tallies good answers, failures
 * and the longest wait for a good answer. Only run() and its helper write report_, without a lock,
 * so stop() joins the thread before copying the report out. The destructor calls stop() again,
 * which the joinable() check allows.
 */
#include "health_monitor.hpp"

#include "unix_client.hpp"

#include <optional>

namespace vorn_reliability {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view health_body =
    R"({"service":"vorn_browser_ui","status":"ok","version":"0.1.0"})";

}  // namespace

// The class declares thread_ last, so stopping_ and report_ are already initialised when run()
// first touches them.
HealthMonitor::HealthMonitor(std::filesystem::path socket_path)
    : socket_path_{std::move(socket_path)}, thread_{[this] { run(); }} {}

HealthMonitor::~HealthMonitor() {
    stop();
}

MonitorReport HealthMonitor::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    return report_;
}

void HealthMonitor::record_failure(const std::string& what) {
    if (report_.failures++ == 0) {
        report_.first_failure = what;
    }
}

void HealthMonitor::run() {
    std::optional<vorn_test::UnixClient> client;
    const std::string request = vorn_test::get_request("/health");
    while (!stopping_) {
        try {
            if (!client) {
                client.emplace(socket_path_);
            }
            auto sent = Clock::now();
            client->send(request);
            auto response = client->read_response();
            auto waited =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
            if (!response || response->status != 200 || response->body != health_body) {
                record_failure(response ? "status " + std::to_string(response->status)
                                        : "no answer");
                // The next round connects afresh, so a leftover of this answer cannot be taken for
                // the next one. A wrong body under a good status is recorded as "status 200".
                client.reset();
            } else {
                ++report_.answered;
                report_.slowest = std::max(report_.slowest, waited);
            }
        } catch (const std::exception& error) {
            record_failure(error.what());
            client.reset();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
}

}  // namespace vorn_reliability
