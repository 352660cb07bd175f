#include "io/zero_copy_send.hpp"
#include "io/head_arena.hpp"
#include "io/pipe_pool.hpp"
#include "io/sealed_region.hpp"
#include "socket_pair.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vorn_browser_ui {
namespace {

using namespace std::chrono_literals;
using State = SendProgress::State;
using vorn_io_test::SocketPair;

constexpr std::string_view head = "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\n\r\n";

// One body in sealed memory, as the catalogue's large bodies are.
class Sealed {
  public:
    explicit Sealed(std::size_t size)
        : original_{vorn_io_test::patterned_bytes(size)}, region_{seal(original_)} {}
    std::string_view body() const { return region_.copies()[0]; }

  private:
    static SealedRegion seal(std::string_view bytes) {
        return SealedRegion::copy_of(std::span{&bytes, 1}, SealedRegion::Pages::huge).value();
    }

    std::string original_;
    SealedRegion region_;
};

Pipe new_pipe(std::size_t bytes) {
    return Pipe::open(bytes).value();
}

std::string message(std::string_view body) {
    return std::string{head} + std::string{body};
}

// Pumps to the end as a connection layer would, waiting for room after each would_block.
std::expected<SendProgress, std::error_code> pump_to_end(ZeroCopySend& send, int fd) {
    for (;;) {
        auto progress = send.pump(fd);
        if (!progress || progress->state != State::would_block) {
            return progress;
        }
        if (!vorn_io_test::wait_writable(fd)) {
            return std::unexpected{std::make_error_code(std::errc::timed_out)};
        }
    }
}

class ZeroCopySendTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { vorn_io_test::ignore_sigpipe(); }
};

struct DeliveryCase {
    const char* name;
    std::size_t body_bytes;
    // What the pipe is asked to hold: the whole body in one fill, or a pipe of the default
    // size that needs several.
    std::size_t pipe_bytes;
    // The head's bytes also kept where nothing writes over them, so that they go into the pipe
    // by reference with the body's.
    bool lasting_head = false;
};

void PrintTo(const DeliveryCase& delivery, std::ostream* out) {
    *out << delivery.name;
}

class DeliveryTest : public ZeroCopySendTest, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, ASlowReaderGetsTheHeadAndBodyExactlyOnce) {
    const Sealed sealed{GetParam().body_bytes};
    SocketPair sockets;
    vorn_io_test::SlowReader reader{sockets.receiver(), head.size() + sealed.body().size(), 3000,
                                    50us};
    HeadArena arena;
    std::optional<std::string_view> lasting_head;
    if (GetParam().lasting_head) {
        lasting_head = arena.keep(head);
        ASSERT_TRUE(lasting_head);
    }
    ZeroCopySend send{head, sealed.body(), new_pipe(GetParam().pipe_bytes), lasting_head};
    auto end = pump_to_end(send, sockets.sender());
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_EQ(end->state, State::done);
    EXPECT_EQ(end->sent, send.size());
    EXPECT_EQ(reader.finish(), message(sealed.body()));
    EXPECT_TRUE(std::move(send).take_pipe().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DeliveryTest,
    testing::Values(DeliveryCase{"stylesheet_one_fill", 232803, 256 * 1024},
                    DeliveryCase{"stylesheet_many_fills", 232803, 4096},
                    DeliveryCase{"one_byte", 1, 4096}, DeliveryCase{"page_plus_one", 4097, 4096},
                    DeliveryCase{"lasting_head_one_fill", 232803, 256 * 1024, true},
                    DeliveryCase{"lasting_head_many_fills", 232803, 4096, true},
                    DeliveryCase{"lasting_head_one_byte", 1, 4096, true}),
    [](const auto& info) { return std::string{info.param.name}; });

// A stylesheet-sized send to a reader that has not read yet: the first pump fills the socket.
class StalledSendTest : public ZeroCopySendTest {
  protected:
    void SetUp() override {
        auto progress = send.pump(sockets.sender());
        ASSERT_TRUE(progress) << progress.error().message();
        ASSERT_EQ(progress->state, State::would_block);
        stalled_at = progress->sent;
    }

    const Sealed sealed{232803};
    SocketPair sockets;
    ZeroCopySend send{head, sealed.body(), new_pipe(256 * 1024)};
    std::size_t stalled_at = 0;
};

TEST_F(StalledSendTest, WouldBlockReportsExactlyWhatThePeerCanRead) {
    EXPECT_GT(stalled_at, head.size());
    EXPECT_EQ(sockets.queued(), stalled_at);
    // Nothing read: nothing more goes, and nothing is counted twice.
    auto again = send.pump(sockets.sender());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, State::would_block);
    EXPECT_EQ(again->sent, stalled_at);

    std::string received = sockets.read_queued();
    auto resumed = send.pump(sockets.sender());
    ASSERT_TRUE(resumed);
    EXPECT_GT(resumed->sent, stalled_at);
    received += sockets.read_queued();
    EXPECT_EQ(received, message(sealed.body()).substr(0, resumed->sent));
}

TEST_F(StalledSendTest, APeerThatClosesMidBodyEndsTheSendWithEpipe) {
    sockets.close_receiver();
    auto after_close = send.pump(sockets.sender());
    ASSERT_FALSE(after_close);
    EXPECT_EQ(after_close.error(), std::error_code(EPIPE, std::system_category()));
    EXPECT_EQ(send.sent(), stalled_at);
    // The rest stays behind in the pipe: its pool must close it, not lend it again.
    EXPECT_FALSE(std::move(send).take_pipe().empty());
}

// A descriptor that takes no spliced pages stands for a kernel or filter that refuses.
class RefusingDescriptor {
  public:
    RefusingDescriptor() : fd_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)} {}
    ~RefusingDescriptor() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

TEST_F(ZeroCopySendTest, RefusedBeforeAnyByteTheWholeMessageIsLeftToSend) {
    const Sealed sealed{100000};
    RefusingDescriptor refusing;
    ZeroCopySend send{head, sealed.body(), new_pipe(256 * 1024)};
    auto progress = send.pump(refusing.fd());
    ASSERT_TRUE(progress) << progress.error().message();
    EXPECT_EQ(progress->state, State::unsupported);
    EXPECT_EQ(progress->sent, 0u);
    EXPECT_EQ(send.rest()[0], head);
    EXPECT_EQ(send.rest()[1], sealed.body());
}

TEST_F(StalledSendTest, RefusedMidBodyThePlainRestCompletesTheMessageExactly) {
    // The same send meets a refusal with bytes still in its pipe.
    RefusingDescriptor refusing;
    auto refused = send.pump(refusing.fd());
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->state, State::unsupported);
    EXPECT_EQ(refused->sent, stalled_at);
    EXPECT_TRUE(send.rest()[0].empty());
    EXPECT_EQ(send.rest()[1].size(), send.size() - stalled_at);

    vorn_io_test::SlowReader reader{sockets.receiver(), send.size(), 4096, 0us};
    sockets.send_plainly(send.rest()[1]);
    EXPECT_EQ(reader.finish(), message(sealed.body()));
}

}  // namespace
}  // namespace vorn_browser_ui
