#include "open_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_size_limit.hpp"
#include "file_text.hpp"
#include "path_changes.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rovivoz_ided::logger::detail::OpenFile;
using vorn_test::FileSizeLimit;
using vorn_test::read_file;
using vorn_test::TempDir;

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

// The disk filled up in the middle of line c; then the file is renamed away. The rest of c
// belongs after its head in the renamed file; when even that cannot be written, the head is
// taken back. The day's path starts afresh with whole lines either way.
TEST_F(CutWriteTest, ALineCutBeforeTheFileWasMovedIsSettledInTheOldFile) {
    struct Case {
        const char* name;
        bool room_for_the_rest;
        std::string moved_text;
    };
    const std::vector<Case> cases = {
        {"room again", true, line10('a') + line10('b') + line10('c')},
        {"still full", false, line10('a') + line10('b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path());
        limit.lift();
        auto file = open(32);
        cut_inside_third_line(*file);
        fs::rename(path(), dir.path() / "moved.log");
        if (c.room_for_the_rest) {
            limit.lift();
        }
        ASSERT_TRUE(file->write_out());
        limit.lift();
        ASSERT_TRUE(file->append(line10('e')));
        file.reset();
        EXPECT_EQ(read_file(dir.path() / "moved.log"), c.moved_text);
        EXPECT_EQ(read_file(path()), line10('e'));
    }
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

class MovedFileTest : public testing::TestWithParam<vorn_test::PathChange> {
  protected:
    TempDir dir;
    fs::path file = dir.path() / "src" / "05-14.log";
};

// The first line reached the old file; the second was still buffered when the path changed and
// goes, with the third, to the file now at the path, whose length then counts.
TEST_P(MovedFileTest, TheBufferGoesToTheFileNowAtThePath) {
    auto opened = OpenFile::open_append(file, 64);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->append(line10('a')));
    ASSERT_TRUE(opened->write_out());
    ASSERT_TRUE(opened->append(line10('b')));
    GetParam().apply(file);
    ASSERT_TRUE(opened->append(line10('c')));
    ASSERT_TRUE(opened->write_out());
    const std::string expected = GetParam().left_at_path + line10('b') + line10('c');
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(opened->size(), expected.size());
    ASSERT_TRUE(opened->append(line10('d')));
    ASSERT_TRUE(opened->write_out());
    EXPECT_EQ(read_file(file), expected + line10('d')) << "the new file is kept, not reopened";
}

INSTANTIATE_TEST_SUITE_P(Changes, MovedFileTest, testing::ValuesIn(vorn_test::path_changes()),
                         vorn_test::path_change_name);

TEST(MovedFile, ALineTooLargeForTheBufferFollowsThePathToo) {
    TempDir dir;
    const fs::path file = dir.path() / "05-14.log";
    auto opened = OpenFile::open_append(file, 0);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->append(line10('a')));
    fs::rename(file, dir.path() / "moved.log");
    ASSERT_TRUE(opened->append(line10('b')));
    EXPECT_EQ(read_file(dir.path() / "moved.log"), line10('a'));
    EXPECT_EQ(read_file(file), line10('b'));
}

}  // namespace
