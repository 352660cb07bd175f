/*
 * Picks the default log directory: vorn/var/logs below the user's home, which comes from HOME,
 * else from the passwd entry, else /tmp. The path is only put together here; nothing is created on
 * disk.
 */
#include "rovivoz_ided/logger/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace rovivoz_ided::logger {
namespace {

std::optional<std::string> home_from_environment() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::string(home);
}

// getpwuid_r rather than getpwuid: other threads may be using the passwd buffer.
std::optional<std::string> home_from_passwd() {
    // sysconf gives -1 when it has no figure to suggest; the buffer is then 512 bytes.
    const long reported = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(reported > 0 ? static_cast<std::size_t>(reported) : 512);
    passwd entry{};
    passwd* found = nullptr;
    // A lookup that finds no entry still returns 0, so found has to be tested as well.
    if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    // pw_dir points into scratch, so the text is copied out before that buffer goes.
    return std::string(found->pw_dir);
}

}  // namespace

std::filesystem::path default_log_dir() {
    std::filesystem::path home =
        home_from_environment().or_else(home_from_passwd).value_or(std::string("/tmp"));
    return home / "vorn" / "var" / "logs";
}

}  // namespace rovivoz_ided::logger
