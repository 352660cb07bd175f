#include "io/answer_file.hpp"
#include "socket_pair.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vorn_browser_ui {
namespace {

using namespace std::chrono_literals;
using vorn_io_test::SocketPair;

constexpr std::string_view head = "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\n\r\n";

class AnswerFileTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { vorn_io_test::ignore_sigpipe(); }
};

// Sends from wherever the last call stopped, as a connection layer would, waiting for room.
std::expected<void, std::error_code> send_all(const AnswerFile& file, int fd) {
    std::size_t offset = 0;
    while (offset < file.size()) {
        auto sent = file.send_from(fd, offset);
        if (!sent) {
            return std::unexpected{sent.error()};
        }
        offset += *sent;
        if (*sent == 0 && !vorn_io_test::wait_writable(fd)) {
            return std::unexpected{std::make_error_code(std::errc::timed_out)};
        }
    }
    return {};
}

class AnswerFileDeliveryTest : public AnswerFileTest,
                               public testing::WithParamInterface<std::size_t> {};

// The bytes the reader sees are the head and body given at the start, once each, however the
// socket's room splits the sending; the source may change afterwards without effect.
TEST_P(AnswerFileDeliveryTest, ASlowReaderGetsTheAnswerAsWrittenExactlyOnce) {
    std::string body = vorn_io_test::patterned_bytes(GetParam());
    const std::string expected = std::string{head} + body;
    auto file = AnswerFile::write(head, body);
    ASSERT_TRUE(file) << file.error().message();
    body.assign(body.size(), 'x');
    SocketPair sockets;
    vorn_io_test::SlowReader reader{sockets.receiver(), expected.size(), 3000, 50us};
    auto sent = send_all(*file, sockets.sender());
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(reader.finish(), expected);
}

INSTANTIATE_TEST_SUITE_P(BodySizes, AnswerFileDeliveryTest,
                         testing::Values(0, 1, 19467, 300 * 1024));

TEST_F(AnswerFileTest, AFullSocketTakesNothingAndCountsNothing) {
    auto file = AnswerFile::write(head, vorn_io_test::patterned_bytes(200 * 1024));
    ASSERT_TRUE(file);
    SocketPair sockets;
    auto first = file->send_from(sockets.sender(), 0);
    ASSERT_TRUE(first);
    ASSERT_LT(*first, file->size());
    EXPECT_EQ(sockets.queued(), *first);
    auto again = file->send_from(sockets.sender(), *first);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

// A descriptor that takes no file pages stands for a kernel or filter that refuses; a peer that
// has gone is the connection's end, not a refusal.
TEST_F(AnswerFileTest, RefusalsAreToldApartFromTheConnectionsEnd) {
    auto file = AnswerFile::write(head, "body");
    ASSERT_TRUE(file);
    int refusing = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto refused = file->send_from(refusing, 0);
    ::close(refusing);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_refusal(refused.error())) << refused.error().message();

    SocketPair sockets;
    sockets.close_receiver();
    auto gone = file->send_from(sockets.sender(), 0);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), std::error_code(EPIPE, std::system_category()));
    EXPECT_FALSE(is_refusal(gone.error()));
}

}  // namespace
}  // namespace vorn_browser_ui
