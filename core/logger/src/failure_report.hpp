#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace rovivoz_ided::logger::detail {

// Writes one line to standard error without ever waiting for room there (a pipe or socket that
// is full and nobody reads); false when it could not go out whole at once.
bool write_stderr_without_waiting(std::string_view line);

// The writer's failures as standard error shows them: the first at once, then at most one line
// per `interval` while they go on, each telling how many writes failed and how many records
// were lost since the line before. A line that standard error cannot take at once is left out,
// and its counts are carried into the next, so a full disk never floods standard error and a
// standard error nobody reads never holds the writer.
class FailureReport {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Output = std::function<bool(std::string_view line)>;

    static constexpr std::chrono::seconds interval{5};

    FailureReport();
    FailureReport(Clock clock, Output output);

    // A write under `prefix` ("vorn-logger: write failed: ") failed with `error`; `lost`
    // records went with it (0 for a write-out whose lines stay buffered for the next try).
    void failed(std::string_view prefix, std::error_code error, std::uint64_t lost);
    // Says what was held back, once an interval has passed since the last line.
    void tick() {
        if (failures_ > 0) {
            say_when_due();
        }
    }
    // Says what was held back now, whatever the time: the writer is ending.
    void settle() {
        if (failures_ > 0) {
            say();
        }
    }

  private:
    void say_when_due();
    void say();

    Clock clock_;
    Output output_;
    std::optional<std::chrono::steady_clock::time_point> last_line_;
    std::string prefix_;
    std::error_code last_error_;
    std::uint64_t failures_ = 0;
    std::uint64_t lost_ = 0;
};

}  // namespace rovivoz_ided::logger::detail
