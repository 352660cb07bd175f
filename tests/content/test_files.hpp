#pragma once

#include <filesystem>
#include <string>

namespace vorn_content_test {

// The lower-case hex SHA-256 of a file, from coreutils' sha256sum.
std::string sha256_hex_of_file(const std::filesystem::path& path);

// The page template as the build reads it: without a final line end.
std::string template_source();

// Replaces every occurrence of `marker` in `text` by `value`.
std::string replace_all(std::string text, const std::string& marker, const std::string& value);

std::size_t count_occurrences(const std::string& text, const std::string& needle);

}  // namespace vorn_content_test
