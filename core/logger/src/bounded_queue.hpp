#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rovivoz_ided::logger::detail {

enum class SendError { full, closed };
enum class RecvError { timeout, empty, closed };

template <typename T>
class Sender;
template <typename T>
class Receiver;

// Shared by the two ends. One mutex guards everything but the sender count, which copies of a
// Sender change without taking the lock.
template <typename T>
struct QueueState {
    explicit QueueState(std::size_t capacity)
        : capacity(capacity), lazy_wake_at(std::max<std::size_t>(capacity / 2, 1)) {}

    // Capacity 0 is a rendezvous: one message may be handed over while the receiver waits.
    bool has_room() const {
        return capacity == 0 ? receiver_waiting && items.empty() : items.size() < capacity;
    }

    const std::size_t capacity;
    // While the receiver waits lazily, senders wake it only once this many messages queue up.
    const std::size_t lazy_wake_at;
    std::atomic<std::size_t> senders{1};
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::vector<T> items;
    std::size_t blocked_senders = 0;
    bool receiver_waiting = false;
    bool receiver_lazy = false;
    bool receiver_alive = true;
};

// A sending end; copies share the queue. When the last copy goes the receiver sees the queue
// closed once it is empty.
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

    // Waits while the queue is full; Closed when the receiver is gone.
    std::expected<void, SendError> send(T value) {
        std::unique_lock lock(state_->mutex);
        while (state_->receiver_alive && !state_->has_room()) {
            ++state_->blocked_senders;
            state_->not_full.wait(lock);
            --state_->blocked_senders;
        }
        return push(lock, std::move(value));
    }

    std::expected<void, SendError> try_send(T value) {
        std::unique_lock lock(state_->mutex);
        if (state_->receiver_alive && !state_->has_room()) {
            return std::unexpected(SendError::full);
        }
        return push(lock, std::move(value));
    }

  private:
    friend class Receiver<T>;
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t capacity);

    explicit Sender(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}

    std::expected<void, SendError> push(std::unique_lock<std::mutex>& lock, T&& value) {
        if (!state_->receiver_alive) {
            return std::unexpected(SendError::closed);
        }
        state_->items.push_back(std::move(value));
        // Only the push that ends the receiver's wait needs to wake it.
        const std::size_t wake_at = state_->receiver_lazy ? state_->lazy_wake_at : 1;
        const bool wake = state_->receiver_waiting && state_->items.size() == wake_at;
        lock.unlock();
        if (wake) {
            state_->not_empty.notify_one();
        }
        return {};
    }

    void release() {
        if (state_ && state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the lock, so the wake-up cannot fall between the receiver's check and wait.
            std::lock_guard lock(state_->mutex);
            state_->not_empty.notify_all();
        }
    }

    std::shared_ptr<QueueState<T>> state_;
};

// The single receiving end. It takes everything queued in one step and hands it out one by
// one, so a busy receiver locks once per batch rather than once per message. Each wait begins
// with a short lazy phase in which senders do not wake it for every message: under a steady
// stream the receiver then collects a batch per phase instead of paying a wake-up per message.
// The lazy phase also waits out a queue that holds only a few messages: taking those at once
// would have a receiver that keeps up with its senders fight them for the lock message by
// message, and every lost round costs both sides a futex call.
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
        if (has_batched()) {
            return next_batched();
        }
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = now + timeout;
        std::unique_lock lock(state_->mutex);
        // A rendezvous has nothing to batch: each hand-over needs the receiver anyway.
        if (state_->capacity != 0) {
            state_->receiver_lazy = true;
            wait_until(lock, std::min(deadline, now + lazy_phase), state_->lazy_wake_at);
            state_->receiver_lazy = false;
        }
        wait_until(lock, deadline, 1);
        return take_locked(lock, RecvError::timeout);
    }

    std::expected<T, RecvError> try_recv() {
        if (has_batched()) {
            return next_batched();
        }
        std::unique_lock lock(state_->mutex);
        return take_locked(lock, RecvError::empty);
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t capacity);

    explicit Receiver(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}

    bool has_batched() const { return next_ < batch_.size(); }

    // Until `enough` messages are queued, every sender is gone, or the deadline passes.
    void wait_until(std::unique_lock<std::mutex>& lock,
                    std::chrono::steady_clock::time_point deadline, std::size_t enough) {
        const auto ready = [this, enough] {
            return state_->items.size() >= enough || state_->senders.load() == 0;
        };
        if (ready()) {
            return;
        }
        state_->receiver_waiting = true;
        if (state_->capacity == 0 && state_->blocked_senders > 0) {
            state_->not_full.notify_one();
        }
        state_->not_empty.wait_until(lock, deadline, ready);
        state_->receiver_waiting = false;
    }

    T next_batched() {
        T value = std::move(batch_[next_++]);
        if (next_ == batch_.size()) {
            batch_.clear();
            next_ = 0;
        }
        return value;
    }

    std::expected<T, RecvError> take_locked(std::unique_lock<std::mutex>& lock,
                                            RecvError when_empty) {
        if (state_->items.empty()) {
            return std::unexpected(state_->senders.load() == 0 ? RecvError::closed : when_empty);
        }
        batch_.swap(state_->items);
        const bool wake = state_->blocked_senders > 0;
        lock.unlock();
        if (wake) {
            state_->not_full.notify_all();
        }
        return next_batched();
    }

    // Messages still queued are destroyed, so a waiting acknowledgement sees a broken promise.
    void close() {
        if (!state_) {
            return;
        }
        std::vector<T> abandoned;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            abandoned.swap(state_->items);
        }
        state_->not_full.notify_all();
    }

    std::shared_ptr<QueueState<T>> state_;
    std::vector<T> batch_;
    std::size_t next_ = 0;
};

// A queue of at most `capacity` messages between many senders and one receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_queue(std::size_t capacity) {
    auto state = std::make_shared<QueueState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace rovivoz_ided::logger::detail
