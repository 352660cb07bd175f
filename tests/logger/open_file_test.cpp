#include "open_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "file_text.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rovivoz_ided::logger::detail::OpenFile;
using vorn_test::read_file;
using vorn_test::TempDir;

// A file-size limit stands in for a full disk: the kernel then cuts a write short at the limit
// and fails the next one, exactly as a file system that runs out of space does.
class FileSizeLimit {
  public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void set(rlim_t bytes) {
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

// Ten bytes, the first character telling which line it is.
std::string line10(char tag) {
    return std::string(9, tag) + "\n";
}

class CutWriteTest : public testing::Test {
  protected:
    std::optional<OpenFile> open(std::size_t buffer_bytes) {
        auto file = OpenFile::open_append(path(), buffer_bytes);
        EXPECT_TRUE(file.has_value());
        return std::move(*file);
    }
    // Buffers a, b and c (30 bytes) with the file limited to 25, then appends d, which makes
    // the buffer go out: the write stops 5 bytes into c and d is refused.
    void cut_inside_third_line(OpenFile& file) {
        for (const char tag : {'a', 'b', 'c'}) {
            ASSERT_TRUE(file.append(line10(tag)));
        }
        limit.set(25);
        const auto refused = file.append(line10('d'));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::errc::file_too_large);
    }
    fs::path path() const { return dir.path() / "05-14.log"; }

    TempDir dir;
    FileSizeLimit limit;
};

TEST_F(CutWriteTest, ClosingRemovesTheHeadOfALineWhoseRestIsLost) {
    {
        auto file = open(32);
        cut_inside_third_line(*file);
        EXPECT_EQ(fs::file_size(path()), 25u);
    }
    EXPECT_EQ(read_file(path()), line10('a') + line10('b'));
}

TEST_F(CutWriteTest, ALineCutTwiceIsRemovedWhole) {
    {
        auto file = open(32);
        cut_inside_third_line(*file);
        limit.set(27);
        EXPECT_FALSE(file->write_out());
    }
    EXPECT_EQ(read_file(path()), line10('a') + line10('b'));
}

TEST_F(CutWriteTest, TheBufferedRestCompletesTheLineOnceThereIsRoom) {
    auto file = open(32);
    cut_inside_third_line(*file);
    limit.lift();
    ASSERT_TRUE(file->append(line10('e')));
    file.reset();
    EXPECT_EQ(read_file(path()), line10('a') + line10('b') + line10('c') + line10('e'));
}

TEST_F(CutWriteTest, AnUnbufferedLineCutShortIsTakenBackAtOnce) {
    auto file = open(0);
    ASSERT_TRUE(file->append(line10('a')));
    limit.set(15);
    EXPECT_FALSE(file->append(line10('b')));
    EXPECT_EQ(read_file(path()), line10('a'));
    limit.lift();
    ASSERT_TRUE(file->append(line10('c')));
    EXPECT_EQ(read_file(path()), line10('a') + line10('c'));
    EXPECT_EQ(file->size(), 20u);
}

}  // namespace
