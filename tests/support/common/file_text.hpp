#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorn_test {

// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The file's lines without their line ends; none when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& path);
// The text's lines without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// Replaces the file's content, creating it if needed.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace vorn_test
