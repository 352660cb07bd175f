/*
 * Runs a connection's closing steps at most once, with the closed flag as the guard.
 */
#include "net/connection.hpp"

#include "net/serving.hpp"

#include <sys/socket.h>

namespace vorn_browser_ui {

bool ConnectionState::close(const boost::system::error_code& reason) {
    if (closed) {
        return false;
    }
    closed = true;
    spliced.stop();
    report_connection_end(reason);
    // The shutdown needs fd still open, so UringWorker resets it only after this returns true.
    if (http.ends_with_shutdown()) {
        ::shutdown(fd.get(), SHUT_WR);
    }
    return true;
}

}  // namespace vorn_browser_ui
