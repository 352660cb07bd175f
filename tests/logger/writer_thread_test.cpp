#include "writer_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "captured_stderr.hpp"
#include "file_text.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rovivoz_ided::logger::LoggerConfig;
using rovivoz_ided::logger::detail::FailureReport;
using rovivoz_ided::logger::detail::FlushMsg;
using rovivoz_ided::logger::detail::make_bounded_queue;
using rovivoz_ided::logger::detail::run_writer;
using rovivoz_ided::logger::detail::ShutdownMsg;
using rovivoz_ided::logger::detail::start_writer_thread;
using rovivoz_ided::logger::detail::WriteMsg;
using rovivoz_ided::logger::detail::WriterMsg;
using rovivoz_ided::logger::detail::WriterReceiver;
using rovivoz_ided::logger::detail::WriterSender;
using vorn_test::CapturedStderr;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

WriterMsg write_msg(const fs::path& path, const std::string& line) {
    return WriteMsg(path.native(), line);
}

// A writer thread fed through a queue the test holds the sending end of.
class WriterThreadTest : public testing::Test {
  protected:
    void start(std::size_t capacity = 64) {
        open_queue(capacity);
        start_writer();
    }
    // Split from start() for tests that must fill the queue before the writer sees any of it.
    void open_queue(std::size_t capacity) {
        auto [sending, receiving] = make_bounded_queue<WriterMsg>(capacity);
        sender.emplace(std::move(sending));
        receiver.emplace(std::move(receiving));
    }
    void start_writer() {
        thread = std::thread(run_writer, std::move(*receiver), config, FailureReport());
    }
    // Sends Shutdown and waits for the acknowledgement and the end of the thread.
    void shut_down() {
        std::promise<void> ack;
        auto acknowledged = ack.get_future();
        ASSERT_TRUE(sender->send(ShutdownMsg{std::move(ack)}));
        acknowledged.get();
        thread.join();
    }
    void TearDown() override {
        sender.reset();
        if (thread.joinable()) {
            thread.join();
        }
    }
    fs::path file(const std::string& name = "05-14.log") const { return dir.path() / "s" / name; }

    TempDir dir;
    LoggerConfig config{.log_dir = dir.path(), .flush_interval_ms = 60000};
    std::optional<WriterSender> sender;
    std::optional<WriterReceiver> receiver;
    std::thread thread;
};

TEST_F(WriterThreadTest, ShutdownDrainsEverythingQueuedBeforeItIsAcknowledged) {
    // Everything is queued before the writer starts: what the drain finds must not depend on
    // how fast this thread sends compared with the writer.
    open_queue(2000);
    std::promise<void> inner;
    auto inner_acknowledged = inner.get_future();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(sender->try_send(write_msg(file(), std::to_string(i) + "\n")));
    }
    std::promise<void> ack;
    auto acknowledged = ack.get_future();
    ASSERT_TRUE(sender->try_send(ShutdownMsg{std::move(ack)}));
    // Queued behind the first Shutdown: still written, and a second Shutdown is answered.
    ASSERT_TRUE(sender->try_send(write_msg(file(), "after\n")));
    ASSERT_TRUE(sender->try_send(FlushMsg{}));
    ASSERT_TRUE(sender->try_send(ShutdownMsg{std::move(inner)}));
    start_writer();
    acknowledged.get();
    inner_acknowledged.get();

    const auto lines = vorn_test::read_lines(file());
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[999], "999");
    EXPECT_EQ(lines[1000], "after");
    thread.join();
}

TEST_F(WriterThreadTest, FlushesWhenIdle) {
    config.flush_interval_ms = 0;  // counts as 1
    start();
    ASSERT_TRUE(sender->send(write_msg(file(), "idle\n")));
    // Polled rather than slept for: only the writer's own idle timer can bring it to disk.
    for (int i = 0; i < 5000 && read_file(file()).empty(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(read_file(file()), "idle\n");
}

TEST_F(WriterThreadTest, FlushMessageWritesBuffersOut) {
    start();
    ASSERT_TRUE(sender->send(write_msg(file(), "flushed\n")));
    ASSERT_TRUE(sender->send(FlushMsg{}));
    for (int i = 0; i < 5000 && read_file(file()).empty(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(read_file(file()), "flushed\n");
}

TEST_F(WriterThreadTest, EndsAndFlushesWhenEverySenderIsGone) {
    config.fsync_on_close = true;
    start();
    ASSERT_TRUE(sender->send(write_msg(file(), "last\n")));
    sender.reset();
    thread.join();
    EXPECT_EQ(read_file(file()), "last\n");
}

TEST_F(WriterThreadTest, AFailedRecordIsReportedOnStandardErrorAndTheWriterGoesOn) {
    write_file(dir.path() / "blocker", "");
    const fs::path impossible = dir.path() / "blocker" / "05-14.log.d" / "05-14.log";
    CapturedStderr captured;
    // All queued before the writer starts: a record sent after the shutdown could otherwise
    // find the queue already closed, and the drain would have nothing to fail on.
    open_queue(64);
    ASSERT_TRUE(sender->send(write_msg(impossible, "lost\n")));
    ASSERT_TRUE(sender->send(write_msg(file(), "kept\n")));
    std::promise<void> ack;
    auto acknowledged = ack.get_future();
    ASSERT_TRUE(sender->send(ShutdownMsg{std::move(ack)}));
    ASSERT_TRUE(sender->try_send(write_msg(impossible, "lost in drain\n")));
    start_writer();
    acknowledged.get();
    thread.join();

    EXPECT_EQ(read_file(file()), "kept\n");
    // The second failure comes within the first's interval: it is said when the writer ends.
    const std::string reason =
        "Not a directory (os error 20); since the last report: 1 failed write, 1 record lost\n";
    EXPECT_EQ(captured.text(), "vorn-logger: write failed: " + reason +
                                   "vorn-logger: write failed during drain: " + reason);
}

TEST(WriterThreadName, IsVornLogger) {
    auto [sender, receiver] = make_bounded_queue<WriterMsg>(1);
    auto thread = start_writer_thread(std::move(receiver), LoggerConfig{.log_dir = "/nonexistent"});
    ASSERT_TRUE(thread);
    std::array<char, 32> name{};
    // The thread names itself first thing; poll until it has.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(pthread_getname_np(thread->native_handle(), name.data(), name.size()), 0);
        if (std::string(name.data()) == "vorn-logger") {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_STREQ(name.data(), "vorn-logger");
    { auto gone = std::move(sender); }
    thread->join();
}

}  // namespace
