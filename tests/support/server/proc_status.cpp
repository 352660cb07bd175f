/*
 * Reads single fields of a process's status file under /proc.
 */
#include "proc_status.hpp"

#include <filesystem>
#include <fstream>

namespace vorn_test {

std::optional<std::string> proc_status_field(pid_t pid, std::string_view name) {
    std::ifstream status{std::filesystem::path{"/proc"} / std::to_string(pid) / "status"};
    std::string line;
    while (std::getline(status, line)) {
        // The colon test keeps a name from matching a longer field that begins with it.
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return line.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

bool catches_signal(pid_t pid, int signal) {
    auto field = proc_status_field(pid, "SigCgt");
    // Signal n is bit n - 1 of the hexadecimal mask: 15 tests 0x4000.
    return field && (std::stoull(*field, nullptr, 16) >> (signal - 1) & 1U) != 0;
}

}  // namespace vorn_test
