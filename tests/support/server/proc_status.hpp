#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorn_test {

// The text after "<name>:" on its line of /proc/<pid>/status; nullopt when the process or the
// field is not there.
std::optional<std::string> proc_status_field(pid_t pid, std::string_view name);

// Whether the process has a handler installed for the signal, from SigCgt in /proc/<pid>/status.
bool catches_signal(pid_t pid, int signal);

}  // namespace vorn_test
