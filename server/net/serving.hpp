#pragma once

#include "http/date_cache.hpp"
#include "routing/router.hpp"

#include <cstddef>

namespace vorn_browser_ui {

// What every connection of every worker shares; router and date outlive the workers.
struct Serving {
    const Router& router;
    DateCache& date;
    // The largest sealed body: each pipe of a worker's pool is asked to hold that much. 0: no
    // body is sealed, and nothing is sent through pipes.
    std::size_t pipe_bytes = 0;
};

// The largest asset (the 232 KB stylesheet) does not fit the default send buffer of a Unix
// socket (208 KiB), so its answer took several rounds of waiting for the peer to read. The
// kernel doubles the value and caps it at net.core.wmem_max (208 KiB by default, so 416 KiB).
inline constexpr int send_buffer_bytes = 256 * 1024;

// Prepares an accepted connection's socket; a failure costs speed only.
void tune_accepted_socket(int fd);

// Logs why a connection ended, where that is worth a line: an error at debug level.
void report_connection_end(const boost::system::error_code& reason);

// Logs a failed accept (at error level) by its errno.
void report_accept_error(int error_number);

// A fault of this server while serving one connection (an escaped exception): one line on
// standard error; the connection is closed, the rest go on.
void report_connection_fault(const std::exception* fault);

}  // namespace vorn_browser_ui
