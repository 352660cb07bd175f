#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace vorn_reliability {

struct MonitorReport {
    std::size_t answered = 0;
    std::size_t failures = 0;
    std::chrono::microseconds slowest{0};
    std::string first_failure;
};

// A well-behaved client beside the faulty ones: one keep-alive connection asking for /health
// every couple of milliseconds, each answer checked byte for byte, until stopped.
class HealthMonitor {
  public:
    explicit HealthMonitor(std::filesystem::path socket_path);
    ~HealthMonitor();
    HealthMonitor(const HealthMonitor&) = delete;
    HealthMonitor& operator=(const HealthMonitor&) = delete;

    MonitorReport stop();

  private:
    void run();
    void record_failure(const std::string& what);

    std::filesystem::path socket_path_;
    std::atomic<bool> stopping_{false};
    MonitorReport report_;
    std::thread thread_;
};

}  // namespace vorn_reliability
