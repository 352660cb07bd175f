/*
 * Helpers that give a test its own place on disk, read back what was written there and catch
 * standard error. The two classes acquire in their constructors and undo in their destructors, so
 * scope decides how long the directory or the redirection lasts. read_generations builds on
 * read_lines, which builds on read_file, as does CapturedStderr::text.
 */
#include "test_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "rovivoz_ided/logger/writer.hpp"

namespace logger_test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-logger-test-XXXXXX");
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // only after this call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> read_generations(const std::filesystem::path& path) {
    std::size_t oldest = 0;
    // Counting stops at the first gap: with .1, .2 and .4 present, oldest is 2 and .4 is not read.
    while (std::filesystem::exists(rovivoz_ided::logger::rotated_path(path, oldest + 1))) {
        ++oldest;
    }
    std::vector<std::string> lines;
    for (std::size_t n = oldest; n >= 1; --n) {
        auto generation = read_lines(rovivoz_ided::logger::rotated_path(path, n));
        lines.insert(lines.end(), generation.begin(), generation.end());
    }
    auto live = read_lines(path);
    lines.insert(lines.end(), live.begin(), live.end());
    return lines;
}

CapturedStderr::CapturedStderr() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-logger-stderr-XXXXXX");
    const int fd = mkstemp(pattern.data());
    file_ = pattern;
    // Text already buffered in stderr belongs to the old target, so it goes out before the
    // descriptor is switched.
    std::fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

CapturedStderr::~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    std::filesystem::remove(file_);
}

std::string CapturedStderr::text() const {
    std::fflush(stderr);
    return read_file(file_);
}

}  // namespace logger_test
