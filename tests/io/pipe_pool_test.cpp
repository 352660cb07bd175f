/*
 * Checks how a PipePool lends pipes, takes them back and closes those it does not keep, and how a
 * single Pipe gets its size. The pool is bounded twice: max_pipes limits what is out at once,
 * kept_pipes what stays open while idle. The pool lends only while SIGPIPE is ignored, so the
 * fixture sets that before its first test.
 */
#include "io/pipe_pool.hpp"
#include "socket_pair.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <vector>

namespace vorn_browser_ui {
namespace {

// F_GETFD fails on a closed descriptor. Numbers are reused, so the answer means something only
// while nothing else has been opened since the close.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Gives 0 when the file cannot be read.
std::size_t pipe_max_size() {
    std::size_t size = 0;
    std::ifstream{"/proc/sys/fs/pipe-max-size"} >> size;
    return size;
}

class PipePoolTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { vorn_io_test::ignore_sigpipe(); }

    static PipePool::Limits limits(std::size_t max_pipes, std::size_t kept_pipes) {
        PipePool::Limits limits;
        limits.max_pipes = max_pipes;
        limits.kept_pipes = kept_pipes;
        limits.pipe_bytes = 4096;
        return limits;
    }
};

TEST_F(PipePoolTest, LendsNoMoreThanTheBoundAndAgainOnceOneIsBack) {
    PipePool pool{limits(3, 1)};
    std::vector<Pipe> lent;
    for (int i = 0; i < 3; ++i) {
        auto pipe = pool.acquire();
        ASSERT_TRUE(pipe) << i;
        lent.push_back(std::move(*pipe));
    }
    EXPECT_FALSE(pool.acquire());
    // The refused fourth request is not counted as lent.
    EXPECT_EQ(pool.lent(), 3u);

    pool.release(std::move(lent.back()));
    lent.pop_back();
    EXPECT_TRUE(pool.acquire());
}

TEST_F(PipePoolTest, KeepsOnlyEmptyPipesAndOnlyAsManyAsItMadeUpFront) {
    PipePool pool{limits(8, 2)};
    EXPECT_EQ(pool.kept(), 2u);
    std::vector<Pipe> lent;
    lent.reserve(4);
    for (int i = 0; i < 4; ++i) {
        lent.push_back(*pool.acquire());
    }
    EXPECT_EQ(pool.kept(), 0u);

    // One with bytes left in it: closed, whatever room the pool has.
    lent[0].filled(10);
    // The number is read before the move, as the pipe object no longer owns it afterwards.
    const int leftover_end = lent[0].read_end();
    pool.release(std::move(lent[0]));
    EXPECT_FALSE(is_open(leftover_end));
    EXPECT_EQ(pool.kept(), 0u);

    // Empty ones: kept up to the number made up front, the crowd's extra ones closed.
    const int kept_end = lent[1].read_end();
    // These two fill both places; the third pipe finds none left and is closed.
    pool.release(std::move(lent[1]));
    pool.release(std::move(lent[2]));
    const int extra_end = lent[3].read_end();
    pool.release(std::move(lent[3]));
    EXPECT_EQ(pool.kept(), 2u);
    EXPECT_EQ(pool.lent(), 0u);
    EXPECT_FALSE(is_open(extra_end));
    EXPECT_TRUE(is_open(kept_end));
}

TEST_F(PipePoolTest, LendsNothingWhileSigpipeWouldEndTheProcess) {
    // Has to come before the pool is made: with the default action in force it makes no pipes up
    // front either, so kept() is 0.
    std::signal(SIGPIPE, SIG_DFL);
    PipePool pool{limits(4, 2)};
    EXPECT_FALSE(pool.acquire());
    EXPECT_EQ(pool.kept(), 0u);
    // The signal's action belongs to the whole process, and the suite sets it up only once, so
    // later tests rely on it being put back here.
    vorn_io_test::ignore_sigpipe();
    EXPECT_TRUE(PipePool{limits(4, 2)}.acquire());
}

TEST(PipeTest, IsSizedForTheWantedBytesWhereTheSystemAllows) {
    constexpr std::size_t stylesheet = 232803;
    if (pipe_max_size() < stylesheet) {
        GTEST_SKIP() << "fs.pipe-max-size is " << pipe_max_size();
    }
    // At least, not exactly: Linux rounds the size up to a power of two pages, with 4096-byte
    // pages from 232803 to 262144.
    EXPECT_GE(Pipe::open(stylesheet).value().capacity(), stylesheet);
}

TEST(PipeTest, ATooLargeRequestKeepsTheDefaultSize) {
    auto pipe = Pipe::open(pipe_max_size() * 4);
    // A size the system will not grant is not an error; the pipe still opens, only smaller.
    ASSERT_TRUE(pipe) << pipe.error().message();
    EXPECT_GT(pipe->capacity(), 0u);
    EXPECT_LT(pipe->capacity(), pipe_max_size() * 4);
}

}  // namespace
}  // namespace vorn_browser_ui
