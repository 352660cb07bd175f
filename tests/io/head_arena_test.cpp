#include "io/head_arena.hpp"
#include "io/pipe.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vorn_browser_ui {
namespace {

std::string head_numbered(std::size_t number) {
    return "HTTP/1.1 200 OK\r\nx-number: " + std::to_string(number) + "\r\n\r\n";
}

std::string read_all(int fd, std::size_t bytes) {
    std::string out(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::read(fd, out.data() + got, bytes - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// What matters is what a pipe holds by reference: the heads kept after it, in the same page or
// after the region it lay in has been unmapped, leave its bytes as they were.
TEST(HeadArenaTest, AHeadInAPipeKeepsItsBytesWhateverIsKeptAfterIt) {
    HeadArena arena;
    const std::string first = head_numbered(0);
    auto kept = arena.keep(first);
    ASSERT_TRUE(kept);
    ASSERT_EQ(*kept, first);
    auto pipe = Pipe::open(64 * 1024);
    ASSERT_TRUE(pipe);
    iovec piece{const_cast<char*>(kept->data()), kept->size()};
    ASSERT_EQ(::vmsplice(pipe->write_end(), &piece, 1, SPLICE_F_NONBLOCK),
              static_cast<ssize_t>(first.size()));

    std::size_t kept_after = 0;
    for (std::size_t bytes = 0; bytes < 3 * HeadArena::region_bytes; ++kept_after) {
        const std::string next = head_numbered(kept_after + 1);
        auto copy = arena.keep(next);
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, next);
        bytes += next.size();
    }
    EXPECT_EQ(read_all(pipe->read_end(), first.size()), first);
}

TEST(HeadArenaTest, AHeadLargerThanARegionIsNotKept) {
    HeadArena arena;
    EXPECT_FALSE(arena.keep(std::string(HeadArena::region_bytes + 1, 'h')));
    EXPECT_TRUE(arena.keep(std::string(HeadArena::region_bytes, 'h')));
}

}  // namespace
}  // namespace vorn_browser_ui
