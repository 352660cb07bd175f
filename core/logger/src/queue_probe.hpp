#pragma once

#include <cstddef>
#include <mutex>

#include "bounded_queue.hpp"

namespace rovivoz_ided::logger::detail {

// What a test needs to know that the send or receive it started on another thread is in its
// wait, not merely not begun: each is read under the lock the waiting thread gives up only once
// it sleeps, so a thread counted here has found no room or nothing to take. Kept out of the
// queue's own ends, which no production code asks this.
struct QueueProbe {
    template <typename T>
    static std::size_t senders_waiting_for_room(const Sender<T>& sender) {
        QueueState<T>& state = *sender.state_;
        std::lock_guard lock(state.room_mutex);
        return state.blocked_senders.load(std::memory_order_relaxed);
    }

    template <typename T>
    static bool receiver_asleep(const Sender<T>& sender) {
        QueueState<T>& state = *sender.state_;
        std::lock_guard lock(state.wake_mutex);
        return state.receiver_waits &&
               state.receiver_mode.load(std::memory_order_relaxed) == QueueState<T>::asleep;
    }
};

}  // namespace rovivoz_ided::logger::detail
