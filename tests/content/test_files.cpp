/*
 * Helpers for comparing served content with files: a digest taken by an outside program, the
 * template text, and simple search and replace on strings.
 */
#include "test_files.hpp"

#include "file_text.hpp"

#include <cstdio>
#include <memory>

namespace vorn_content_test {

std::string sha256_hex_of_file(const std::filesystem::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe{::popen(command.c_str(), "r"), ::pclose};
    if (!pipe) {
        return {};
    }
    std::string digest(64, '\0');
    // The digest is the first thing printed, so 64 characters are enough. If the command fails,
    // the read comes up short and the result is empty.
    if (std::fread(digest.data(), 1, digest.size(), pipe.get()) != digest.size()) {
        return {};
    }
    return digest;
}

std::string template_source() {
    std::string text = vorn_test::read_file(VORN_TEMPLATE_FILE);
    // Tested before the lone "\n", which would match too and leave the "\r" behind. One line end
    // is removed, so "a\n\n" becomes "a\n".
    if (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    } else if (text.ends_with('\n')) {
        text.pop_back();
    }
    return text;
}

std::string replace_all(std::string text, const std::string& marker, const std::string& value) {
    // The search goes on after the inserted value, so a value that contains the marker is not
    // replaced again: "a" by "aa" ends at "aa".
    for (auto at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
    return text;
}

std::size_t count_occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace vorn_content_test
