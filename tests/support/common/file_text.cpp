/*
 * Reads and writes whole files for tests, in binary mode so that bytes pass unchanged, and reports
 * no errors.
 */
#include "file_text.hpp"

#include <fstream>
#include <sstream>

namespace vorn_test {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    return lines_of(read_file(path));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in{text};
    // A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b". A carriage return
    // stays in its line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream{path, std::ios::binary} << content;
}

}  // namespace vorn_test
