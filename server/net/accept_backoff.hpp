#pragma once

#include <chrono>

namespace vorn_browser_ui {

// What the accepting loop does when an accept fails. The peer's errors and signals
// (ECONNABORTED, EINTR, EAGAIN) are passed over. Any other usually means the process is out
// of descriptors, and the listener stays readable until one is freed: retrying at once would
// spin a core and flood the log, so the error is logged and accepting pauses for a short
// while, which keeps both quiet while connections drain and costs nothing when accepts succeed.
class AcceptBackoff {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds pause{50};

    enum class Next {
        accept_again,    // nothing to pause for
        pause,           // stop accepting; the pause starts now
        paused_already,  // stop accepting; a pause is under way
    };

    Next failed(int error_number);

    bool paused() const { return paused_; }
    // The pause is over (the loop's own timer said so).
    void resume() { paused_ = false; }
    // Ends the pause if it is due; true if it ended now.
    bool resume_if_due();
    // How long the pause has still to run, rounded up; zero when it is not paused.
    std::chrono::milliseconds left() const;

  private:
    bool paused_ = false;
    Clock::time_point until_{};
};

}  // namespace vorn_browser_ui
