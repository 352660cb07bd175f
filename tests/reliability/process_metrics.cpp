/*
 * These helpers read another process's memory, CPU time and descriptors from /proc, and raise this
 * process's own descriptor limit. Each reading is a snapshot of a process that keeps running, so
 * callers compare two readings or poll. A process that cannot be read gives no CPU time, but a
 * descriptor count of zero.
 */
#include "process_metrics.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vorn_reliability {

namespace {

std::filesystem::path proc_dir(pid_t pid) {
    return std::filesystem::path{"/proc"} / std::to_string(pid);
}

}  // namespace

std::optional<std::size_t> resident_kib(pid_t pid) {
    auto field = vorn_test::proc_status_field(pid, "VmRSS");
    return field ? std::optional{std::stoul(*field)} : std::nullopt;
}

std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream stat_file{proc_dir(pid) / "stat"};
    std::string text{std::istreambuf_iterator<char>{stat_file}, {}};
    // The command name may hold spaces and parentheses; the fields after it are plain.
    std::size_t name_end = text.rfind(')');
    // An unreadable stat file leaves the text empty, which ends here as well.
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields{text.substr(name_end + 2)};
    std::string skipped;
    // utime and stime are fields 14 and 15; after the name, field 3 comes first.
    for (int field = 3; field < 14; ++field) {
        // Eleven reads drop fields 3 to 13, so the next value is utime.
        fields >> skipped;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!(fields >> user >> system)) {
        return std::nullopt;
    }
    // Both values are in clock ticks: at 100 ticks per second, 120 user and 30 system ticks make
    // 1.5 s.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator{proc_dir(pid) / "fd", ec};
         !ec && it != std::filesystem::directory_iterator{}; it.increment(ec)) {
        ++count;
    }
    return count;
}

std::size_t open_sockets(pid_t pid) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator{proc_dir(pid) / "fd", ec};
         !ec && it != std::filesystem::directory_iterator{}; it.increment(ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(it->path(), link_ec);
        // A descriptor closed since the listing has no link left to read and is not counted.
        if (!link_ec && target.native().starts_with("socket:")) {
            ++count;
        }
    }
    return count;
}

bool raise_descriptor_limit(std::size_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur >= count) {
        return true;
    }
    limit.rlim_cur = count;
    // The soft limit may not exceed the hard one: for a count of 11024 over limits of 1024 and
    // 4096, both become 11024, which the system refuses without the privilege to raise the hard
    // limit.
    if (limit.rlim_max < count) {
        limit.rlim_max = count;
    }
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace vorn_reliability
