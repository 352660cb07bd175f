#pragma once

#include "net/unique_fd.hpp"

#include <atomic>
#include <cstdint>
#include <system_error>

namespace vorn_browser_ui {

// How other threads reach a worker's loop: an eventfd that the loop waits on along with its
// sockets, and the stop flag that the loop reads once woken.
class Wakeup {
  public:
    // EFD_NONBLOCK for a loop that reads it on readiness; 0 for one that reads it by a submitted
    // read. The error says why it could not be made.
    std::error_code open(int flags);
    int fd() const { return fd_.get(); }

    // From any thread.
    void wake() const;
    void request_stop() {
        stopping_ = true;
        wake();
    }
    bool stopping() const { return stopping_; }
    // Takes the wake-ups the eventfd has counted (for a loop that reads it on readiness).
    void clear() const;

  private:
    UniqueFd fd_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vorn_browser_ui
