#pragma once

#include <atomic>
#include <cstddef>

namespace rovivoz_ided::logger::detail {

// A small number fixed for the calling thread's lifetime, handed out in turn as threads first
// ask: threads that log at the same time get different queue lanes and path caches, and one
// thread always gets the same ones, which keeps its records in order.
inline std::size_t thread_slot() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

}  // namespace rovivoz_ided::logger::detail
