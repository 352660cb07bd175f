#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace logger_test {

// A fresh directory under the system's temp directory, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
std::vector<std::string> read_lines(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// The lines of a log file's rotated generations, oldest (<file>.N) first, then of the file
// itself: the order in which they were written.
std::vector<std::string> read_generations(const std::filesystem::path& path);

// Everything written to standard error while it lives.
class CapturedStderr {
  public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text() const;

  private:
    std::filesystem::path file_;
    int saved_fd_;
};

}  // namespace logger_test
