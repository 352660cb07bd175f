#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace rovivoz_ided::logger::detail {

// One log file opened for appending, with a write buffer of its own. Closing writes the buffer
// out (errors ignored) and closes the descriptor. The file only ever holds whole lines: a write
// the disk cut short leaves the head of a line that is removed again when its rest is lost.
//
// Before anything is written, the path is looked up again: when it no longer names the open file
// (removed with its directory, renamed away by logrotate, replaced by another file), the path is
// opened afresh as for a first record and the buffer goes there, so an operator can move log
// files away at any time without telling the process.
class OpenFile {
  public:
    // Refuses a parent directory that another account could change, creates the missing ones
    // (0750 less the umask), then opens O_APPEND|O_CREAT|O_CLOEXEC|O_NOFOLLOW without waiting,
    // mode 0640 less the umask, and keeps the file only when it is a regular one; anything
    // else at the path fails with Distrust::not_a_regular_file. The size starts at the file's
    // length (0 when it cannot be read).
    static std::expected<OpenFile, std::error_code> open_append(const std::filesystem::path& path,
                                                                std::size_t buffer_bytes);

    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&&) = delete;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    // A line that fits the free space is copied; otherwise the buffer is written out first,
    // and a line at least as large as the whole buffer goes straight to the file. The size
    // grows only when the line was taken.
    std::expected<void, std::error_code> append(std::string_view line);
    // Whatever could not be written stays buffered for the next attempt, which completes the
    // line that was cut.
    std::expected<void, std::error_code> write_out();
    // Buffer out, then fsync; errors ignored.
    void sync();
    // Writes the buffer out and closes the descriptor. On failure the buffered lines are lost;
    // the error says why.
    std::expected<void, std::error_code> close();
    // Whole lines in the buffer: the records a failed close loses.
    std::size_t buffered_lines() const;

    std::uint64_t size() const { return size_; }
    std::size_t buffered_bytes() const { return used_; }

  private:
    // An open descriptor and the identity of the file it names.
    struct Descriptor {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t size = 0;
    };

    static std::expected<Descriptor, std::error_code> open_descriptor(
        const std::filesystem::path& path);
    OpenFile(std::filesystem::path path, Descriptor descriptor, std::size_t buffer_bytes);

    bool path_still_names_file() const;
    std::expected<void, std::error_code> follow_path();
    void settle_cut_line();
    void drop_front(std::size_t bytes);
    void note_partial_write(std::size_t written);
    void remove_torn_tail(std::size_t bytes);

    std::filesystem::path path_;
    int fd_;
    dev_t device_;
    ino_t inode_;
    std::size_t capacity_;
    // A heap block of the size the configuration asks for.
    std::unique_ptr<char[]> buffer_;  // NOLINT(modernize-avoid-c-arrays)
    std::size_t used_ = 0;
    // Bytes at the end of the file that start a line whose rest is still in the buffer.
    std::size_t torn_ = 0;
    std::uint64_t size_;
};

}  // namespace rovivoz_ided::logger::detail
