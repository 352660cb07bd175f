/*
 * Turns a failed accept into a retry or a timed pause, tracked by one flag and one deadline.
 */
#include "net/accept_backoff.hpp"

#include "net/serving.hpp"

#include <algorithm>
#include <cerrno>

namespace vorn_browser_ui {

AcceptBackoff::Next AcceptBackoff::failed(int error_number) {
    if (error_number == EAGAIN || error_number == EINTR || error_number == ECONNABORTED) {
        return Next::accept_again;
    }
    report_accept_error(error_number);
    // A failure during a pause does not move its deadline.
    if (paused_) {
        return Next::paused_already;
    }
    paused_ = true;
    until_ = Clock::now() + pause;
    return Next::pause;
}

bool AcceptBackoff::resume_if_due() {
    if (!paused_ || Clock::now() < until_) {
        return false;
    }
    paused_ = false;
    return true;
}

std::chrono::milliseconds AcceptBackoff::left() const {
    if (!paused_) {
        return std::chrono::milliseconds{0};
    }
    // Rounded down, 0.4 ms left would become 0 and a polling loop would spin until the deadline;
    // past it the difference is negative, hence the max.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until_ - Clock::now());
    return std::max(left, std::chrono::milliseconds{0});
}

}  // namespace vorn_browser_ui
