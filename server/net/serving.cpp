/*
 * Sizes accepted sockets' send buffers and reports connection ends, accept errors and faults.
 */
#include "net/serving.hpp"

#include "diagnostics/bug_report.hpp"
#include "diagnostics/events.hpp"

#include <sys/socket.h>

#include <exception>
#include <system_error>

namespace vorn_browser_ui {

void tune_accepted_socket(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof(send_buffer_bytes));
}

void report_connection_end(const boost::system::error_code& reason) {
    // An empty code, as passed after an escaped exception, logs nothing.
    if (reason) {
        emit_event(spdlog::level::debug, "UI connection error: " + reason.message());
    }
}

void report_accept_error(int error_number) {
    // The errno must be positive: the io_uring worker negates its completion result first.
    emit_event(spdlog::level::err,
               "UI accept error: " + std::system_category().message(error_number));
}

void report_connection_fault(const std::exception* fault) {
    // Null when the thrown object was not a std::exception.
    report_bug("connection", fault);
}

}  // namespace vorn_browser_ui
