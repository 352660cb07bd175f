#include "bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "queue_probe.hpp"

namespace {

using namespace std::chrono_literals;
using rovivoz_ided::logger::detail::make_bounded_queue;
using rovivoz_ided::logger::detail::QueueProbe;
using rovivoz_ided::logger::detail::RecvError;
using rovivoz_ided::logger::detail::SendError;

// Long enough never to expire in a passing test.
constexpr auto forever = 60s;
// A receive deadline far past `forever`: a call that returns within `forever` was woken.
constexpr auto woken_only = std::chrono::duration_cast<std::chrono::milliseconds>(24h);

// Retries a non-blocking send until another thread makes room.
template <typename SenderT, typename T>
bool try_send_until_accepted(SenderT& sender, T value) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
        auto sent = sender.try_send(value);
        if (sent) {
            return true;
        }
        if (sent.error() == SendError::closed) {
            return false;
        }
        std::this_thread::sleep_for(100us);
    }
    return false;
}

// The error of a result that succeeded cannot be read, so success is a failure of its own here.
template <typename Result, typename Error>
testing::AssertionResult failed_with(const Result& result, Error expected) {
    if (result) {
        return testing::AssertionFailure() << "succeeded";
    }
    if (result.error() != expected) {
        return testing::AssertionFailure()
               << "failed with error " << static_cast<int>(result.error());
    }
    return testing::AssertionSuccess();
}

// Whether a call started on another thread is held in its wait: `in_wait` reports that the
// queue counts it as waiting, and until then the call must not have returned. Merely not
// having returned after a while proves nothing: the thread may not have run yet.
template <typename Result, typename InWait>
testing::AssertionResult held_in_wait(const std::future<Result>& call, InWait in_wait) {
    const auto give_up = std::chrono::steady_clock::now() + forever;
    while (!in_wait()) {
        if (call.wait_for(100us) == std::future_status::ready) {
            return testing::AssertionFailure() << "returned instead of waiting";
        }
        if (std::chrono::steady_clock::now() > give_up) {
            return testing::AssertionFailure() << "never began to wait";
        }
    }
    if (call.wait_for(0s) == std::future_status::ready) {
        return testing::AssertionFailure() << "returned while counted as waiting";
    }
    return testing::AssertionSuccess();
}

template <typename Result>
bool returns(const std::future<Result>& call) {
    return call.wait_for(forever) == std::future_status::ready;
}

TEST(BoundedQueue, KeepsOrderAndRefusesBeyondCapacity) {
    auto [sender, receiver] = make_bounded_queue<int>(2);
    EXPECT_TRUE(sender.try_send(1));
    EXPECT_TRUE(sender.try_send(2));
    EXPECT_TRUE(failed_with(sender.try_send(3), SendError::full));
    EXPECT_EQ(receiver.try_recv(), 1);
    // The first receive took the whole queue, so there is room for two more.
    EXPECT_TRUE(sender.try_send(3));
    EXPECT_TRUE(sender.try_send(4));
    EXPECT_TRUE(failed_with(sender.try_send(5), SendError::full));
    EXPECT_EQ(receiver.try_recv(), 2);
    EXPECT_EQ(receiver.recv_for(1ms), 3);
    EXPECT_EQ(receiver.try_recv(), 4);
    EXPECT_TRUE(failed_with(receiver.try_recv(), RecvError::empty));
}

TEST(BoundedQueue, ReceiveTimesOutWhenNothingArrives) {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    EXPECT_TRUE(failed_with(receiver.recv_for(2ms), RecvError::timeout));
}

TEST(BoundedQueue, RendezvousAcceptsOnlyWhileTheReceiverWaits) {
    auto [sender, receiver] = make_bounded_queue<int>(0);
    EXPECT_TRUE(failed_with(sender.try_send(1), SendError::full));

    auto received = std::async(std::launch::async, [&r = receiver] { return r.recv_for(forever); });
    EXPECT_TRUE(try_send_until_accepted(sender, 2));
    EXPECT_EQ(received.get(), 2);
    EXPECT_TRUE(failed_with(sender.try_send(3), SendError::full));
}

// Room comes from a receive (capacity 1) or from a receiver that begins to wait (capacity 0).
// The calls on other threads are declared before the queue: should a check fail, the queue
// goes first, and its end releases them.
TEST(BoundedQueue, BlockingSendWaitsForRoom) {
    for (const std::size_t capacity : {0u, 1u}) {
        SCOPED_TRACE(capacity);
        std::future<bool> sent;
        auto [sender, receiver] = make_bounded_queue<int>(capacity);
        if (capacity == 1) {
            ASSERT_TRUE(sender.try_send(1));
        }
        sent = std::async(std::launch::async, [&s = sender] { return s.send(2).has_value(); });
        ASSERT_TRUE(
            held_in_wait(sent, [&] { return QueueProbe::senders_waiting_for_room(sender) == 1; }));
        if (capacity == 1) {
            EXPECT_EQ(receiver.try_recv(), 1);
        }
        EXPECT_EQ(receiver.recv_for(forever), 2);
        ASSERT_TRUE(returns(sent));
        EXPECT_TRUE(sent.get());
    }
}

// The last sender going must wake a receiver that is already asleep, not only one that has
// yet to look.
TEST(BoundedQueue, ClosedOnceEverySenderIsGoneAndTheQueueIsEmpty) {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    std::optional copy = sender;
    ASSERT_TRUE(copy->try_send(1));
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.recv_for(1ms), 1);
    EXPECT_TRUE(failed_with(receiver.recv_for(1ms), RecvError::timeout));

    auto waiting =
        std::async(std::launch::async, [&r = receiver] { return r.recv_for(woken_only); });
    ASSERT_TRUE(held_in_wait(waiting, [&] { return QueueProbe::receiver_asleep(*copy); }));
    copy.reset();
    ASSERT_TRUE(returns(waiting));
    EXPECT_TRUE(failed_with(waiting.get(), RecvError::closed));
    EXPECT_TRUE(failed_with(receiver.try_recv(), RecvError::closed));
}

// A sender already asleep waiting for room must be woken by the receiver's end.
TEST(BoundedQueue, SendersSeeTheReceiverGoneAndQueuedPromisesBreak) {
    std::future<std::expected<void, SendError>> blocked;
    auto [sender, receiver] = make_bounded_queue<std::promise<void>>(1);
    std::promise<void> queued;
    auto acknowledged = queued.get_future();
    ASSERT_TRUE(sender.try_send(std::move(queued)));
    blocked = std::async(std::launch::async, [&s = sender] { return s.send({}); });
    ASSERT_TRUE(
        held_in_wait(blocked, [&] { return QueueProbe::senders_waiting_for_room(sender) == 1; }));

    { auto gone = std::move(receiver); }
    ASSERT_TRUE(returns(blocked));
    EXPECT_TRUE(failed_with(blocked.get(), SendError::closed));
    EXPECT_TRUE(failed_with(sender.try_send({}), SendError::closed));
    EXPECT_THROW(acknowledged.get(), std::future_error);
}

TEST(BoundedQueue, ManySendersDeliverEverythingInPerSenderOrder) {
    constexpr int senders = 4;
    constexpr int per_sender = 5000;
    auto [sender, receiver] = make_bounded_queue<std::pair<int, int>>(8);
    std::vector<std::thread> threads;
    threads.reserve(senders);
    for (int id = 0; id < senders; ++id) {
        threads.emplace_back([id, copy = sender] mutable {
            for (int i = 0; i < per_sender; ++i) {
                ASSERT_TRUE(i % 2 == 0 ? copy.send({id, i}).has_value()
                                       : try_send_until_accepted(copy, std::pair{id, i}));
            }
        });
    }
    { auto gone = std::move(sender); }
    std::vector<int> next(senders, 0);
    while (true) {
        auto message = receiver.recv_for(forever);
        if (!message) {
            EXPECT_EQ(message.error(), RecvError::closed);
            break;
        }
        ASSERT_EQ(message->second, next[message->first]++);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(next, std::vector<int>(senders, per_sender));
}

}  // namespace
