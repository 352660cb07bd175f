#include "bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rovivoz_ided::logger::detail::make_bounded_queue;
using rovivoz_ided::logger::detail::RecvError;
using rovivoz_ided::logger::detail::SendError;

// Long enough never to expire in a passing test.
constexpr auto forever = 60s;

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

TEST(BoundedQueue, KeepsOrderAndRefusesBeyondCapacity) {
    auto [sender, receiver] = make_bounded_queue<int>(2);
    EXPECT_TRUE(sender.try_send(1));
    EXPECT_TRUE(sender.try_send(2));
    EXPECT_EQ(sender.try_send(3).error(), SendError::full);
    EXPECT_EQ(receiver.try_recv(), 1);
    // The first receive took the whole queue, so there is room for two more.
    EXPECT_TRUE(sender.try_send(3));
    EXPECT_TRUE(sender.try_send(4));
    EXPECT_EQ(sender.try_send(5).error(), SendError::full);
    EXPECT_EQ(receiver.try_recv(), 2);
    EXPECT_EQ(receiver.recv_for(1ms), 3);
    EXPECT_EQ(receiver.try_recv(), 4);
    EXPECT_EQ(receiver.try_recv().error(), RecvError::empty);
}

TEST(BoundedQueue, ReceiveTimesOutWhenNothingArrives) {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    EXPECT_EQ(receiver.recv_for(2ms).error(), RecvError::timeout);
}

TEST(BoundedQueue, RendezvousAcceptsOnlyWhileTheReceiverWaits) {
    auto [sender, receiver] = make_bounded_queue<int>(0);
    EXPECT_EQ(sender.try_send(1).error(), SendError::full);

    auto received = std::async(std::launch::async, [&r = receiver] { return r.recv_for(forever); });
    EXPECT_TRUE(try_send_until_accepted(sender, 2));
    EXPECT_EQ(received.get(), 2);
    EXPECT_EQ(sender.try_send(3).error(), SendError::full);
}

TEST(BoundedQueue, BlockingSendWaitsForRoom) {
    for (const std::size_t capacity : {0u, 1u}) {
        auto [sender, receiver] = make_bounded_queue<int>(capacity);
        if (capacity == 1) {
            ASSERT_TRUE(sender.try_send(1));
        }
        auto sent = std::async(std::launch::async, [&s = sender] { return s.send(2).has_value(); });
        EXPECT_EQ(sent.wait_for(5ms), std::future_status::timeout);
        if (capacity == 1) {
            EXPECT_EQ(receiver.try_recv(), 1);
        }
        EXPECT_EQ(receiver.recv_for(forever), 2);
        EXPECT_TRUE(sent.get());
    }
}

TEST(BoundedQueue, ClosedOnceEverySenderIsGoneAndTheQueueIsEmpty) {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    std::optional copy = sender;
    ASSERT_TRUE(copy->try_send(1));
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.recv_for(1ms), 1);
    EXPECT_EQ(receiver.recv_for(1ms).error(), RecvError::timeout);

    auto waiting = std::async(std::launch::async, [&r = receiver] { return r.recv_for(forever); });
    EXPECT_EQ(waiting.wait_for(2ms), std::future_status::timeout);
    copy.reset();
    EXPECT_EQ(waiting.get().error(), RecvError::closed);
    EXPECT_EQ(receiver.try_recv().error(), RecvError::closed);
}

TEST(BoundedQueue, SendersSeeTheReceiverGoneAndQueuedPromisesBreak) {
    auto [sender, receiver] = make_bounded_queue<std::promise<void>>(1);
    std::promise<void> queued;
    auto acknowledged = queued.get_future();
    ASSERT_TRUE(sender.try_send(std::move(queued)));
    auto blocked = std::async(std::launch::async, [&s = sender] { return s.send({}); });
    EXPECT_EQ(blocked.wait_for(2ms), std::future_status::timeout);

    { auto gone = std::move(receiver); }
    EXPECT_EQ(blocked.get().error(), SendError::closed);
    EXPECT_EQ(sender.try_send({}).error(), SendError::closed);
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
