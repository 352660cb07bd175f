#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "thread_slot.hpp"

namespace rovivoz_ided::logger::detail {

enum class SendError { full, closed };
enum class RecvError { timeout, empty, closed };

template <typename T>
class Sender;
template <typename T>
class Receiver;
struct QueueProbe;

// The lock of a lane: held for the few instructions that add a message or take the lane's
// content, and almost never contended (a lane mostly has one sending thread, and the receiver
// comes by once a batch). Its release is a plain store, so a sender does not wait at the end of
// every message for that message's cache lines to reach it; a contended acquire spins a
// little, then yields its CPU.
class LaneLock {
  public:
    void lock() {
        for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    std::this_thread::yield();
                } else {
                    pause();
                }
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

  private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> held_{false};
};

// One lane of the queue. A sending thread always uses the same lane, so its messages stay in
// order; threads on different lanes never touch each other's lock or cache lines.
template <typename T>
struct alignas(64) Lane {
    LaneLock mutex;
    std::vector<T> items;
    // Room this lane has taken from the free room and not used yet.
    std::size_t room = 0;
    // No more sends: the queue is shutting down.
    bool closed = false;
    // Capacity 0 only: the receiver waits, so one message may be handed over.
    bool receiver_waiting = false;
};

// Shared by the two ends. The capacity bounds the messages in flight over all lanes together:
// a lane takes its room from the free room in steps, so a busy sender touches the free room's
// cache line once a step, and the receiver gives the room of a whole batch back in one go.
//
// The words used here: a lane (one sending thread's share of the queue) holds messages and the
// room it has taken; the free room is what no lane has taken; the receiver is busy, lazy
// (collecting a batch, woken only for a queue half full) or asleep (woken for any message), and
// a sender that finds it waiting wakes it; capacity 0 is a rendezvous, a message handed over
// only while the receiver waits.
template <typename T>
struct QueueState {
    static constexpr std::size_t lane_count = 8;
    static constexpr std::size_t max_room_step = 256;

    explicit QueueState(std::size_t capacity)
        : capacity(capacity),
          lanes_used(capacity == 0 ? 1 : lane_count),
          // Steps small enough that room left in idle lanes (under an eighth of the whole)
          // never starves a busy one.
          room_step(std::clamp<std::size_t>(capacity / (8 * lane_count), 1, max_room_step)),
          lazy_wake_at(std::max<std::size_t>(capacity / 2, 1)),
          retained_slots(std::max<std::size_t>(capacity / lanes_used, 64)),
          free_room(capacity) {}

    Lane<T>& own_lane() { return lanes[thread_slot() % lanes_used]; }

    // Capacity 0 is a rendezvous: one message may be handed over while the receiver waits.
    // Otherwise the lane uses its room, taking a step of the free room when it has none.
    bool take_room(Lane<T>& lane) {
        if (capacity == 0) {
            return lane.receiver_waiting && lane.items.empty();
        }
        if (lane.room == 0) {
            std::size_t available = free_room.load(std::memory_order_relaxed);
            std::size_t taken = 0;
            do {
                taken = std::min(available, room_step);
            } while (taken != 0 && !free_room.compare_exchange_weak(available, available - taken,
                                                                    std::memory_order_relaxed));
            lane.room = taken;
        }
        if (lane.room == 0) {
            return false;
        }
        --lane.room;
        return true;
    }

    void give_back_room(std::size_t messages) {
        if (capacity != 0) {
            free_room.fetch_add(messages, std::memory_order_seq_cst);
        }
        wake_blocked_senders();
    }

    void wake_blocked_senders() {
        if (blocked_senders.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard lock(room_mutex);
            room_given_back.notify_all();
        }
    }

    // The receiver's states, as senders see them: busy (no wake-up needed), lazy (collecting a
    // batch: wake only for a queue half full) or asleep (wake for any message).
    enum Mode : int { busy, lazy, asleep };

    // Called after a message was added to a lane holding `queued` messages. Only the sender that
    // moves the receiver out of its wait pays for the wake-up call.
    void wake_receiver_for(std::size_t queued) {
        int mode = receiver_mode.load(std::memory_order_seq_cst);
        if (mode == busy || (mode == lazy && queued < lazy_wake_at)) {
            return;
        }
        if (receiver_mode.compare_exchange_strong(mode, busy, std::memory_order_seq_cst)) {
            wake();
        }
    }

    void wake() {
        std::lock_guard lock(wake_mutex);
        woken = true;
        wake_up.notify_one();
    }

    const std::size_t capacity;
    const std::size_t lanes_used;
    const std::size_t room_step;
    // While the receiver waits lazily, senders wake it only once a lane holds this many.
    const std::size_t lazy_wake_at;
    // Most message slots an emptied vector keeps when it is handed back to a lane.
    const std::size_t retained_slots;
    std::array<Lane<T>, lane_count> lanes;

    alignas(64) std::atomic<std::size_t> free_room;
    std::atomic<std::size_t> senders{1};
    std::atomic<bool> receiver_alive{true};
    std::atomic<bool> closing{false};
    alignas(64) std::atomic<int> receiver_mode{busy};

    std::mutex wake_mutex;
    std::condition_variable wake_up;
    bool woken = false;
    // Under wake_mutex: the receiver is inside its wait to be woken.
    bool receiver_waits = false;

    std::atomic<std::size_t> blocked_senders{0};
    std::mutex room_mutex;
    std::condition_variable room_given_back;
};

// A sending end; copies share the queue, and one Sender may be used from many threads at once.
// When the last copy goes the receiver sees the queue closed once it is empty.
template <typename T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) {
        state_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits while the queue is full; Closed when the receiver is gone or the queue was closed.
    std::expected<void, SendError> send(T value) { return push(true, false, std::move(value)); }

    std::expected<void, SendError> try_send(T value) {
        return push(false, false, std::move(value));
    }

    // As send and try_send, building the message in place from `args`, spared a move.
    template <typename... Args>
    std::expected<void, SendError> emplace(bool wait, Args&&... args) {
        return push(wait, false, std::forward<Args>(args)...);
    }

    // Closes every lane for further sends, then sends `last` (waiting for room): the receiver
    // finds every message accepted before it in the queue, and none after it.
    std::expected<void, SendError> close_and_send(T last) {
        for (auto& lane : state_->lanes) {
            std::lock_guard lock(lane.mutex);
            lane.closed = true;
        }
        state_->closing.store(true, std::memory_order_seq_cst);
        state_->wake_blocked_senders();
        return push(true, true, std::move(last));
    }

  private:
    friend class Receiver<T>;
    friend struct QueueProbe;
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t capacity);

    explicit Sender(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}

    template <typename... Args>
    std::expected<void, SendError> push(bool wait, bool past_close, Args&&... args) {
        QueueState<T>& state = *state_;
        Lane<T>& lane = state.own_lane();
        std::unique_lock lock(lane.mutex);
        while (true) {
            if (!state.receiver_alive.load(std::memory_order_relaxed) ||
                (lane.closed && !past_close)) {
                return std::unexpected(SendError::closed);
            }
            if (state.take_room(lane)) {
                break;
            }
            if (!wait) {
                return std::unexpected(SendError::full);
            }
            lock.unlock();
            wait_for_room(!past_close);
            lock.lock();
        }
        lane.items.emplace_back(std::forward<Args>(args)...);
        const std::size_t queued = lane.items.size();
        prefetch_for_writing(lane.items, queued);
        lock.unlock();
        state.wake_receiver_for(queued);
        return {};
    }

    // The slot the next message will take was last read by the receiver, on another core. Asking
    // for it now overlaps that transfer with the work of building the next message; otherwise
    // the unlock after it waits for the transfer.
    static void prefetch_for_writing(const std::vector<T>& items, std::size_t used) {
        if (used < items.capacity()) {
            const char* next = reinterpret_cast<const char*>(items.data() + used);
            for (std::size_t offset = 0; offset < sizeof(T); offset += 64) {
                __builtin_prefetch(next + offset, 1);
            }
        }
    }

    // Until there may be room, the queue closes or the receiver goes away; the caller then
    // tries again. The count of blocked senders is raised before the free room is read, and the
    // receiver reads it after giving room back, so a wake-up cannot fall between the two.
    void wait_for_room(bool until_closing) {
        QueueState<T>& state = *state_;
        std::unique_lock lock(state.room_mutex);
        state.blocked_senders.fetch_add(1, std::memory_order_seq_cst);
        // A lazy receiver would otherwise finish its phase before it takes the full queue. One
        // that sleeps found the lanes empty, and is woken by the next message anyway.
        int lazy = QueueState<T>::lazy;
        if (state.receiver_mode.compare_exchange_strong(lazy, QueueState<T>::busy)) {
            state.wake();
        }
        state.room_given_back.wait(lock, [&] {
            return state.free_room.load(std::memory_order_seq_cst) > 0 ||
                   (until_closing && state.closing.load(std::memory_order_seq_cst)) ||
                   !state.receiver_alive.load(std::memory_order_seq_cst) ||
                   (state.capacity == 0 && rendezvous_open());
        });
        state.blocked_senders.fetch_sub(1, std::memory_order_seq_cst);
    }

    bool rendezvous_open() {
        Lane<T>& lane = state_->lanes[0];
        std::lock_guard lock(lane.mutex);
        return lane.receiver_waiting && lane.items.empty();
    }

    void release() {
        if (state_ && state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            state_->wake();
        }
    }

    std::shared_ptr<QueueState<T>> state_;
};

// The single receiving end. It takes a lane's whole content in one step and hands it out one by
// one, so a busy receiver locks once per batch rather than once per message. Each wait begins
// with a short lazy phase in which senders do not wake it for every message: under a steady
// stream the receiver then collects a batch per phase instead of paying a wake-up per message,
// and a receiver that keeps up with its senders does not fight them for a lane's lock message
// by message. Only a receiver that found nothing in its lazy phase sleeps and asks to be woken.
template <typename T>
class Receiver {
  public:
    // Short enough that a batch collected from a fast sender (a few hundred records) stays in
    // the caches of both threads; the receiver's own timer ends the phase, which spares the
    // senders a wake-up call, and those are dear on a virtual machine.
    static constexpr std::chrono::microseconds lazy_phase{250};

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = delete;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits at most `timeout`; Closed once every sender is gone and nothing is left.
    std::expected<T, RecvError> recv_for(std::chrono::milliseconds timeout) {
        return moved_out(next_for(timeout));
    }

    std::expected<T, RecvError> try_recv() { return moved_out(try_next()); }

    // As recv_for and try_recv, but the message stays in the receiver's batch, valid until the
    // next call: the receiver works on it where it lies.
    std::expected<T*, RecvError> next_for(std::chrono::milliseconds timeout) {
        if (has_batched()) {
            return &batch_[next_++];
        }
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = now + timeout;
        // A rendezvous has nothing to batch: each hand-over needs the receiver anyway.
        if (state_->capacity != 0) {
            wait_in(QueueState<T>::lazy, std::min(deadline, now + lazy_phase));
            if (take_batch()) {
                return &batch_[next_++];
            }
        }
        // A wake-up with nothing to take (a wake meant for an earlier wait) waits again.
        while (true) {
            set_rendezvous_waiting(true);
            wait_in(QueueState<T>::asleep, deadline);
            set_rendezvous_waiting(false);
            if (take_batch()) {
                return &batch_[next_++];
            }
            if (senders_gone()) {
                return std::unexpected(RecvError::closed);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::unexpected(RecvError::timeout);
            }
        }
    }

    std::expected<T*, RecvError> try_next() {
        if (has_batched() || take_batch()) {
            return &batch_[next_++];
        }
        return std::unexpected(senders_gone() ? RecvError::closed : RecvError::empty);
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t capacity);

    explicit Receiver(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}

    bool has_batched() const { return next_ < batch_.size(); }
    bool senders_gone() const { return state_->senders.load(std::memory_order_acquire) == 0; }

    // Until a lane holds `enough` messages, every sender is gone, or the deadline passes. The
    // mode is published before the lanes are looked at, and senders read it after adding to a
    // lane, so a message is either seen here or its sender wakes the receiver.
    void wait_in(typename QueueState<T>::Mode mode,
                 std::chrono::steady_clock::time_point deadline) {
        QueueState<T>& state = *state_;
        const std::size_t enough = mode == QueueState<T>::lazy ? state.lazy_wake_at : 1;
        state.receiver_mode.store(mode, std::memory_order_seq_cst);
        // Senders that already wait for room would not wake it again: no lazy phase for them.
        const bool room_awaited = mode == QueueState<T>::lazy &&
                                  state.blocked_senders.load(std::memory_order_seq_cst) > 0;
        if (longest_lane() < enough && !senders_gone() && !room_awaited) {
            std::unique_lock lock(state.wake_mutex);
            state.receiver_waits = true;
            state.wake_up.wait_until(lock, deadline, [&] { return state.woken; });
            state.receiver_waits = false;
            state.woken = false;
        }
        state.receiver_mode.store(QueueState<T>::busy, std::memory_order_seq_cst);
    }

    std::size_t longest_lane() {
        std::size_t longest = 0;
        for (std::size_t i = 0; i < state_->lanes_used; ++i) {
            Lane<T>& lane = state_->lanes[i];
            std::lock_guard lock(lane.mutex);
            longest = std::max(longest, lane.items.size());
        }
        return longest;
    }

    void set_rendezvous_waiting(bool waiting) {
        if (state_->capacity != 0) {
            return;
        }
        {
            std::lock_guard lock(state_->lanes[0].mutex);
            state_->lanes[0].receiver_waiting = waiting;
        }
        if (waiting) {
            state_->wake_blocked_senders();
        }
    }

    // The whole content of the next lane that holds anything, lanes taken in turn. The emptied
    // batch goes back to that lane, keeping its memory, unless it grew past a lane's share of
    // the capacity: then it is freed, so that the vectors passed round between the lanes and
    // the receiver do not each keep the memory of the largest batch ever seen.
    bool take_batch() {
        batch_.clear();
        if (batch_.capacity() > state_->retained_slots) {
            batch_ = std::vector<T>();
        }
        next_ = 0;
        for (std::size_t i = 0; i < state_->lanes_used; ++i) {
            Lane<T>& lane = state_->lanes[(next_lane_ + i) % state_->lanes_used];
            {
                std::lock_guard lock(lane.mutex);
                if (lane.items.empty()) {
                    continue;
                }
                batch_.swap(lane.items);
            }
            next_lane_ = (next_lane_ + i + 1) % state_->lanes_used;
            state_->give_back_room(batch_.size());
            return true;
        }
        return false;
    }

    static std::expected<T, RecvError> moved_out(std::expected<T*, RecvError> next) {
        if (!next) {
            return std::unexpected(next.error());
        }
        return std::move(**next);
    }

    // Messages still queued are destroyed, so a waiting acknowledgement sees a broken promise.
    void close() {
        if (!state_) {
            return;
        }
        state_->receiver_alive.store(false, std::memory_order_seq_cst);
        for (auto& lane : state_->lanes) {
            std::vector<T> abandoned;
            std::lock_guard lock(lane.mutex);
            abandoned.swap(lane.items);
        }
        std::lock_guard lock(state_->room_mutex);
        state_->room_given_back.notify_all();
    }

    std::shared_ptr<QueueState<T>> state_;
    std::vector<T> batch_;
    std::size_t next_ = 0;
    std::size_t next_lane_ = 0;
};

// A queue of at most `capacity` messages between many senders and one receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_queue(std::size_t capacity) {
    auto state = std::make_shared<QueueState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace rovivoz_ided::logger::detail
