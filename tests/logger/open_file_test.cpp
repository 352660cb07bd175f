#include "open_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_modes.hpp"
#include "file_size_limit.hpp"
#include "file_text.hpp"
#include "path_changes.hpp"
#include "rovivoz_ided/files/trusted_directories.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rovivoz_ided::files::Distrust;
using rovivoz_ided::logger::detail::OpenFile;
using vorn_test::FileSizeLimit;
using vorn_test::mode_of;
using vorn_test::octal;
using vorn_test::read_file;
using vorn_test::ScopedUmask;
using vorn_test::TempDir;
using vorn_test::write_file;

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

// Something other than a log file put at the day's path by another account or by accident.
struct Plant {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& victim)> put;
};

void PrintTo(const Plant& plant, std::ostream* out) {
    *out << plant.name;
}

void bind_socket_at(const fs::path& at) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, at.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

std::vector<Plant> plants() {
    return {
        {"LinkToAnotherFile",
         [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
        {"LinkToNothing",
         [](const fs::path& at, const fs::path&) {
             fs::create_symlink(at.parent_path() / "made-through-the-link", at);
         }},
        {"Fifo",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"Directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"Socket", [](const fs::path& at, const fs::path&) { bind_socket_at(at); }},
    };
}

class PlantedPathTest : public testing::TestWithParam<Plant> {
  protected:
    void SetUp() override {
        fs::create_directories(file.parent_path());
        write_file(victim, "secret\n");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Runs `step` on a thread. One that does not come back in time waits for a reader of a
    // FIFO: the test opens one, so that it ends with a failure rather than a hang.
    template <typename Step>
    auto without_hanging(Step step) {
        auto running = std::async(std::launch::async, step);
        if (running.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            ADD_FAILURE() << "the writer waits at the path";
            const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
            auto result = running.get();
            ::close(reader);
            return result;
        }
        return running.get();
    }
    void expect_nothing_followed() const {
        EXPECT_EQ(read_file(victim), "secret\n");
        EXPECT_FALSE(fs::exists(file.parent_path() / "made-through-the-link"));
    }

    TempDir dir;
    fs::path file = dir.path() / "src" / "05-14.log";
    fs::path victim = dir.path() / "root-only";
};

TEST_P(PlantedPathTest, BeforeTheFirstRecordItIsAFailedOpenAndNothingIsFollowed) {
    GetParam().put(file, victim);
    const auto opened = without_hanging([&] { return OpenFile::open_append(file, 64); });
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), Distrust::not_a_regular_file);
    expect_nothing_followed();
}

// The live file moved away and something else put in its place: the write-out fails and its
// lines wait in the buffer, which goes to a regular file once the path holds one again.
TEST_P(PlantedPathTest, SwappedInForTheLiveFileItIsAFailedWriteAndTheLinesWait) {
    auto opened = OpenFile::open_append(file, 64);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->append(line10('a')));
    ASSERT_TRUE(opened->write_out());
    ASSERT_TRUE(opened->append(line10('b')));
    fs::rename(file, dir.path() / "moved.log");
    GetParam().put(file, victim);

    const auto written = without_hanging([&] { return opened->write_out(); });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), Distrust::not_a_regular_file);
    expect_nothing_followed();

    fs::remove(file);
    ASSERT_TRUE(opened->write_out());
    EXPECT_EQ(read_file(file), line10('b'));
    EXPECT_EQ(read_file(dir.path() / "moved.log"), line10('a'));
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedPathTest, testing::ValuesIn(plants()),
                         [](const testing::TestParamInfo<Plant>& info) { return info.param.name; });

// Directories 0750 and files 0640, less the umask: whatever the umask, no other account may
// write, and others may not read.
TEST(LogFileModes, NoOtherAccountMayWriteWhateverTheUmask) {
    for (const mode_t mask : {0000, 0002, 0022, 0007, 0077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        const fs::path file = dir.path() / "svc" / "api" / "05-14.log";
        {
            const ScopedUmask umask(mask);
            ASSERT_TRUE(OpenFile::open_append(file, 64));
        }
        for (const auto& made : {dir.path() / "svc", dir.path() / "svc" / "api"}) {
            EXPECT_EQ(mode_of(made), octal(0750 & ~mask)) << made;
        }
        EXPECT_EQ(mode_of(file), octal(0640 & ~mask));
    }
}

// Another account's hands on the log tree: the tree is refused before anything is made in it
// or opened under it, even when the day's name in it leads to a file only root may read.
TEST(UntrustedLogTree, IsRefusedBeforeTheFirstRecord) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another account needs root";
    }
    constexpr uid_t nobody = 65534;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::optional<Distrust> refused;
    };
    const std::vector<Case> cases{
        {"owned by another account",
         [](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), nobody, nobody), 0); },
         Distrust::owned_by_another_account},
        {"writable by others", [](const fs::path& d) { fs::permissions(d, fs::perms::all); },
         Distrust::writable_by_others},
        {"writable by the group", [](const fs::path& d) { ::chmod(d.c_str(), 0770); },
         Distrust::writable_by_others},
        {"writable by all with the sticky bit, as /tmp",
         [](const fs::path& d) { ::chmod(d.c_str(), 01777); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path made_first = dir.path() / "vorn";
        const fs::path day_file = made_first / "var" / "logs" / "src" / "05-14.log";
        const fs::path victim = dir.path() / "root-only";
        write_file(victim, "secret\n");
        fs::create_directories(day_file.parent_path());
        fs::create_symlink(victim, day_file);
        c.change(made_first);

        const auto opened = OpenFile::open_append(day_file, 64);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.refused.value_or(Distrust::not_a_regular_file));
        EXPECT_EQ(read_file(victim), "secret\n");

        fs::remove(day_file);
        fs::remove(day_file.parent_path());
        EXPECT_EQ(OpenFile::open_append(day_file, 64).has_value(), !c.refused);
        EXPECT_EQ(fs::exists(day_file.parent_path()), !c.refused) << "made in a refused tree";
    }
}

}  // namespace
