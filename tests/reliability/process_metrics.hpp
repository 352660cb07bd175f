#pragma once

#include "proc_status.hpp"

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace vorn_reliability {

// Resident set size of a process in KiB, from VmRSS in /proc/<pid>/status.
std::optional<std::size_t> resident_kib(pid_t pid);

// Whether the process has a handler installed for the signal (SigCgt).
using vorn_test::catches_signal;

// User plus system CPU time a process has used so far, in seconds, from /proc/<pid>/stat.
std::optional<double> cpu_seconds(pid_t pid);

// Descriptors the process holds open right now, counted in /proc/<pid>/fd.
std::size_t open_descriptors(pid_t pid);

// Of those, the sockets: the listener, the connections and the loops' own. Unlike the count of
// all descriptors it leaves out the memory files and pipes that workers make and keep for the
// answers they have sent, which are not anybody's connection.
std::size_t open_sockets(pid_t pid);

// Raises this process's soft descriptor limit to at least the count (and the hard limit with
// it when we may); children started afterwards inherit it. False when the system refuses.
bool raise_descriptor_limit(std::size_t count);

}  // namespace vorn_reliability
