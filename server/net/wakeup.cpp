/*
 * Signals a loop through an eventfd counter: wake() adds one, clear() takes the total.
 */
#include "net/wakeup.hpp"

#include "io/last_error.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace vorn_browser_ui {

std::error_code Wakeup::open(int flags) {
    fd_ = UniqueFd{::eventfd(0, EFD_CLOEXEC | flags)};
    return fd_ ? std::error_code{} : last_error();
}

void Wakeup::wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd_.get(), &one, sizeof(one));
}

void Wakeup::clear() const {
    std::uint64_t count = 0;
    // With a count of zero this read blocks unless open() was given EFD_NONBLOCK.
    [[maybe_unused]] ssize_t got = ::read(fd_.get(), &count, sizeof(count));
}

}  // namespace vorn_browser_ui
