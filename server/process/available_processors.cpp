/*
 * Counts the processors in the affinity mask, or failing that asks the standard library.
 */
#include "process/available_processors.hpp"

#include <sched.h>

#include <thread>

namespace vorn_browser_ui {

std::size_t available_processors() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        int count = CPU_COUNT(&mask);
        if (count > 0) {
            return static_cast<std::size_t>(count);
        }
    }
    // Reached, for instance, when the kernel's mask is larger than cpu_set_t.
    unsigned fallback = std::thread::hardware_concurrency();
    return fallback > 0 ? fallback : 1;
}

}  // namespace vorn_browser_ui
