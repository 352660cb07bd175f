/*
 * Drives WriterState directly on the test's own thread and compares the files it leaves in a
 * temporary directory with the records passed in. Records may sit in a memory buffer, so a test
 * either calls flush_all before reading or relies on a step that writes the buffer out itself: a
 * rotation, an eviction, a close or an overflow. Small limits in the configuration bring these
 * steps about after a few short records. Several tests read before any flush on purpose, to show
 * which step put the bytes on disk.
 */
#include "writer_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_size_limit.hpp"
#include "file_text.hpp"
#include "rovivoz_ided/logger/writer.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rovivoz_ided::logger::LoggerConfig;
using rovivoz_ided::logger::rotated_path;
using rovivoz_ided::logger::detail::WriterState;
using vorn_test::FileSizeLimit;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

// A 60-byte line whose first character tells which one it is.
std::string line60(char tag) {
    return std::string(59, tag) + "\n";
}

class WriterStateTest : public testing::Test {
  protected:
    // The defaults keep other effects out of a test: 1 MiB is far above what these tests write, so
    // nothing rotates unless a smaller limit is passed, and the 4096-byte buffer holds the short
    // lines until something writes them out.
    LoggerConfig config(std::uint64_t max_file_bytes = 1 << 20, std::uint64_t max_rotated = 8) {
        LoggerConfig c;
        c.log_dir = dir.path();
        c.max_file_bytes = max_file_bytes;
        c.max_rotated_files = max_rotated;
        c.write_buffer_bytes = 4096;
        return c;
    }
    fs::path file(const std::string& name = "05-14.log") const { return dir.path() / "src" / name; }

    // The fixture is built anew for each test, so file names can be reused without one test seeing
    // another's records.
    TempDir dir;
};

// The number goes after the whole file name, extension included, and a bare name without a
// directory works too.
TEST(RotatedPath, AppendsTheGenerationToTheLastComponent) {
    EXPECT_EQ(rotated_path("/logs/a/05-14.log", 3), "/logs/a/05-14.log.3");
    EXPECT_EQ(rotated_path("05-14.log", 1), "05-14.log.1");
}

TEST_F(WriterStateTest, CreatesDirectoriesAndAppendsToExistingFiles) {
    WriterState state(config());
    const fs::path deep = dir.path() / "svc" / "api" / "worker" / "05-14.log";
    ASSERT_TRUE(state.write_record(deep, "one\n"));
    state.flush_all();
    EXPECT_EQ(read_file(deep), "one\n");
    EXPECT_TRUE(state.is_open(deep));

    // write_file does not create directories, so the parent has to exist before the old content
    // can be planted.
    fs::create_directories(file().parent_path());
    write_file(file(), "old\n");
    ASSERT_TRUE(state.write_record(file(), "new\n"));
    state.flush_all();
    EXPECT_EQ(read_file(file()), "old\nnew\n");
}

// The size is compared after the record is added: 60 bytes stay below 100, then 120 reach it and
// both lines move to generation 1. A record is therefore never split between files, and a
// generation can exceed the limit by part of its last record. No live file exists until the next
// record creates one.
TEST_F(WriterStateTest, RotatesWhenTheSizeReachesTheLimit) {
    WriterState state(config(100));
    ASSERT_TRUE(state.write_record(file(), line60('a')));
    ASSERT_TRUE(state.write_record(file(), line60('b')));
    EXPECT_FALSE(state.is_open(file()));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_file(rotated_path(file(), 1)), line60('a') + line60('b'));

    ASSERT_TRUE(state.write_record(file(), line60('c')));
    state.flush_all();
    EXPECT_EQ(read_file(file()), line60('c'));
}

// The 70 bytes were there before the state was created. Counted with the new 60 they make 130, so
// the first record already rotates; counting only its own writes, the state would have stopped at
// 60.
TEST_F(WriterStateTest, ExistingLengthCountsTowardTheLimit) {
    fs::create_directories(file().parent_path());
    write_file(file(), std::string(70, 'x'));
    WriterState state(config(100));
    ASSERT_TRUE(state.write_record(file(), line60('a')));
    EXPECT_EQ(read_file(rotated_path(file(), 1)), std::string(70, 'x') + line60('a'));
}

// With a limit of 60 every line fills a file and rotates. After c, the generations are c and b; d
// then pushes c to 2 and b drops out, as a did before it.
TEST_F(WriterStateTest, RotationChainKeepsTheNewestGenerations) {
    WriterState state(config(60, 2));
    for (const char tag : {'a', 'b', 'c', 'd'}) {
        ASSERT_TRUE(state.write_record(file(), line60(tag)));
    }
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_file(rotated_path(file(), 1)), line60('d'));
    EXPECT_EQ(read_file(rotated_path(file(), 2)), line60('c'));
    EXPECT_FALSE(fs::exists(rotated_path(file(), 3)));
}

// The live file cannot be renamed: its one generation's name is taken by a directory that is
// not empty, which stops even root (unlike a read-only directory). The failure is returned for
// the writer to report; the lines stay in the live file, which each later record reopens,
// appends to and tries to rotate again, until the name is free.
TEST_F(WriterStateTest, AFailedRotationKeepsTheLinesInTheLiveFileAndIsTriedAgain) {
    WriterState state(config(100, 1));
    fs::create_directories(rotated_path(file(), 1));
    write_file(rotated_path(file(), 1) / "in the way", "");
    ASSERT_TRUE(state.write_record(file(), line60('a')));
    for (const char tag : {'b', 'c'}) {
        // The first line left the file at 60 bytes, under the limit. These bring it to 120 and
        // 180, so each attempts the rotation, and the error returned concerns the rename, not the
        // record, which is already in the file.
        const auto failed = state.write_record(file(), line60(tag));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), std::errc::is_a_directory);
        EXPECT_FALSE(state.is_open(file()));
    }
    EXPECT_EQ(read_file(file()), line60('a') + line60('b') + line60('c'));

    fs::remove_all(rotated_path(file(), 1));
    // The live file reaches 240 bytes and moves as a whole, backlog included, so one generation
    // can hold far more than the limit after earlier failures.
    ASSERT_TRUE(state.write_record(file(), line60('d')));
    EXPECT_EQ(read_file(rotated_path(file(), 1)),
              line60('a') + line60('b') + line60('c') + line60('d'));
    ASSERT_TRUE(state.write_record(file(), line60('e')));
    state.flush_all();
    EXPECT_EQ(read_file(file()), line60('e'));
}

// Links planted at the generations' names are moved and deleted as names: what they lead to is
// never renamed, written or removed, and the file after the rotation is opened afresh.
TEST_F(WriterStateTest, RotationMovesAndDeletesNamesNeverWhatALinkLeadsTo) {
    WriterState state(config(100, 2));
    const fs::path victim = dir.path() / "root-only";
    write_file(victim, "secret\n");
    fs::create_directories(file().parent_path());
    fs::create_symlink(victim, rotated_path(file(), 1));
    fs::create_symlink(victim, rotated_path(file(), 2));
    // Two lines fill a file, so four lines cause two rotations. The first puts a and b at
    // generation 1, the second moves them to 2 and puts c and d at 1, by which time both links
    // have been displaced.
    for (const char tag : {'a', 'b', 'c', 'd'}) {
        ASSERT_TRUE(state.write_record(file(), line60(tag)));
    }
    EXPECT_EQ(read_file(victim), "secret\n");
    EXPECT_EQ(read_file(rotated_path(file(), 1)), line60('c') + line60('d'));
    EXPECT_EQ(read_file(rotated_path(file(), 2)), line60('a') + line60('b'));
    for (const auto& generation : {rotated_path(file(), 1), rotated_path(file(), 2)}) {
        // symlink_status looks at the name itself. A plain is_regular_file on the path would
        // follow a leftover link to the victim, a regular file, and pass wrongly.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(generation))) << generation;
    }
}

// With no generation to move to, reaching the limit only closes the file. The next record reopens
// it for appending, so it grows to 180 bytes against a limit of 60 and nothing is lost.
TEST_F(WriterStateTest, ZeroGenerationsCloseTheFullFileUnderItsName) {
    WriterState state(config(60, 0));
    for (const char tag : {'a', 'b', 'c'}) {
        ASSERT_TRUE(state.write_record(file(), line60(tag)));
        EXPECT_FALSE(state.is_open(file()));
    }
    EXPECT_EQ(read_file(file()), line60('a') + line60('b') + line60('c'));
    EXPECT_FALSE(fs::exists(rotated_path(file(), 1)));
}

TEST_F(WriterStateTest, ClosesTheLeastRecentlyUsedFileAndReopensItForAppending) {
    LoggerConfig c = config();
    c.max_open_files = 2;
    WriterState state(c);
    ASSERT_TRUE(state.write_record(file("a.log"), "a1\n"));
    ASSERT_TRUE(state.write_record(file("b.log"), "b1\n"));
    // Writing to a.log again makes b.log the least recently used, so c.log evicts b.log although
    // a.log was opened first.
    ASSERT_TRUE(state.write_record(file("a.log"), "a2\n"));
    ASSERT_TRUE(state.write_record(file("c.log"), "c1\n"));
    EXPECT_EQ(state.open_file_count(), 2u);
    EXPECT_FALSE(state.is_open(file("b.log")));
    // Read without a flush: eviction itself must have written the buffer out.
    EXPECT_EQ(read_file(file("b.log")), "b1\n");

    ASSERT_TRUE(state.write_record(file("b.log"), "b2\n"));
    EXPECT_FALSE(state.is_open(file("a.log")));
    state.flush_all();
    EXPECT_EQ(read_file(file("b.log")), "b1\nb2\n");
    EXPECT_EQ(read_file(file("a.log")), "a1\na2\n");
}

// Both records were accepted into the buffer, so their loss shows only when the file is closed.
// That happens while a record for another file is being written, and that record still succeeds;
// the failure is kept aside until take_close_failure hands it over and clears it.
TEST_F(WriterStateTest, AFileThatLosesItsBufferWhenClosedSaysWhyAndHowManyRecords) {
    LoggerConfig c = config();
    c.max_open_files = 1;
    WriterState state(c);
    FileSizeLimit limit;
    ASSERT_TRUE(state.write_record(file("full.log"), "buffered\n"));
    ASSERT_TRUE(state.write_record(file("full.log"), "twice\n"));
    EXPECT_FALSE(state.take_close_failure());
    limit.set(0);
    ASSERT_TRUE(state.write_record(file("a.log"), "evicts\n"));
    auto lost = state.take_close_failure();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error, std::errc::file_too_large);
    EXPECT_EQ(lost->lost_records, 2u);
    EXPECT_FALSE(state.take_close_failure()) << "reported once";

    // Reopening full.log evicts a.log, whose buffered line must reach the disk, so the limit is
    // lifted first. It is set again before close_all, which leaves just the one new record to
    // lose.
    limit.lift();
    ASSERT_TRUE(state.write_record(file("full.log"), "buffered\n"));
    limit.set(0);
    state.close_all();
    limit.lift();
    lost = state.take_close_failure();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error, std::errc::file_too_large);
    EXPECT_EQ(lost->lost_records, 1u);
    EXPECT_EQ(state.open_file_count(), 0u);
    EXPECT_EQ(read_file(file("a.log")), "evicts\n");
}

// A limit of 0 still has to leave room for the file being written, so b.log evicts a.log and stays
// open itself.
TEST_F(WriterStateTest, ZeroOpenFilesBehavesAsOne) {
    LoggerConfig c = config();
    c.max_open_files = 0;
    WriterState state(c);
    ASSERT_TRUE(state.write_record(file("a.log"), "a\n"));
    ASSERT_TRUE(state.write_record(file("b.log"), "b\n"));
    EXPECT_EQ(state.open_file_count(), 1u);
    EXPECT_EQ(read_file(file("a.log")), "a\n");
    state.flush_all();
    EXPECT_EQ(read_file(file("b.log")), "b\n");
}

// With 16 bytes of buffer, 10 and 6 fill it exactly and stay in memory. The next 2 do not fit, so
// the 16 are written first and x waits. The 16-byte line then pushes x out ahead of itself, which
// keeps the order of the records.
TEST_F(WriterStateTest, BuffersLinesUntilTheBufferOverflows) {
    LoggerConfig c = config();
    c.write_buffer_bytes = 16;
    WriterState state(c);
    ASSERT_TRUE(state.write_record(file(), "123456789\n"));
    EXPECT_EQ(read_file(file()), "");
    ASSERT_TRUE(state.write_record(file(), "abcde\n"));
    EXPECT_EQ(read_file(file()), "") << "exactly filling the buffer keeps it buffered";
    ASSERT_TRUE(state.write_record(file(), "x\n"));
    EXPECT_EQ(read_file(file()), "123456789\nabcde\n");
    const std::string big(16, 'L');
    ASSERT_TRUE(state.write_record(file(), big));
    EXPECT_EQ(read_file(file()), "123456789\nabcde\nx\n" + big) << "a full-size line goes straight";
}

TEST_F(WriterStateTest, ZeroBufferWritesEveryLineStraightAway) {
    LoggerConfig c = config();
    c.write_buffer_bytes = 0;
    WriterState state(c);
    ASSERT_TRUE(state.write_record(file(), "one\n"));
    EXPECT_EQ(read_file(file()), "one\n");
}

// A regular file stands where a directory is needed, so creating the path fails. The error is
// returned for that record, and the same state goes on to write another file.
TEST_F(WriterStateTest, ADirectoryThatCannotBeCreatedFailsOnlyThatRecord) {
    write_file(dir.path() / "blocker", "a regular file");
    WriterState state(config());
    const auto failed = state.write_record(dir.path() / "blocker" / "x" / "05-14.log", "lost\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::errc::not_a_directory);
    ASSERT_TRUE(state.write_record(file(), "kept\n"));
    state.flush_all();
    EXPECT_EQ(read_file(file()), "kept\n");
}

TEST_F(WriterStateTest, ClosingWritesOutTheBuffers) {
    {
        WriterState state(config());
        ASSERT_TRUE(state.write_record(file(), "pending\n"));
        // fsync_all also writes the buffered line out, and leaves the state usable for the next
        // record.
        state.fsync_all();
        EXPECT_EQ(read_file(file()), "pending\n");
        ASSERT_TRUE(state.write_record(file(), "at close\n"));
    }
    // The inner scope has ended, so the destructor alone brought the second line to disk.
    EXPECT_EQ(read_file(file()), "pending\nat close\n");
}

}  // namespace
