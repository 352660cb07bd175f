#include "net/serving.hpp"

#include "diagnostics/events.hpp"

#include <sys/socket.h>

#include <cstdio>
#include <exception>
#include <system_error>

namespace vorn_browser_ui {

void tune_accepted_socket(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof(send_buffer_bytes));
}

void report_connection_end(const boost::system::error_code& reason) {
    if (reason)
        emit_event(spdlog::level::debug, "UI connection error: " + reason.message());
}

void report_accept_error(int error_number) {
    emit_event(spdlog::level::err,
               "UI accept error: " + std::system_category().message(error_number));
}

void report_connection_fault(const std::exception* fault) {
    if (fault)
        std::fprintf(stderr, "vorn_browser_ui: connection failed: %s\n", fault->what());
    else
        std::fprintf(stderr, "vorn_browser_ui: connection failed\n");
}

}  // namespace vorn_browser_ui
