#pragma once

#include "net/http_connection.hpp"
#include "net/spliced_answer.hpp"
#include "net/unique_fd.hpp"
#include "net/worker_resources.hpp"

#include <boost/system/error_code.hpp>

namespace vorn_browser_ui {

// What both loops keep of an accepted connection: its socket, its HTTP side, and the answer
// spliced out of it, if one is under way. Each loop keeps its own flags beside it
// (Connection<Flags>).
struct ConnectionState {
    ConnectionState(int socket, WorkerResources& resources)
        : fd{socket},
          http{resources.serving.router, resources.serving.date, resources.scratch_pool} {}

    // What closing means on either loop: the pipe goes back, the reason is logged, an answer that
    // said "close" is followed by the end of this side's stream. The descriptor stays open, for
    // the loop to close once nothing of its own refers to it. False if it was closed already.
    bool close(const boost::system::error_code& reason);

    UniqueFd fd;
    HttpConnection http;
    SplicedAnswer spliced;
    bool closed = false;
};

template <class LoopFlags>
struct Connection : ConnectionState {
    using ConnectionState::ConnectionState;

    LoopFlags loop{};
};

// A failed socket call's errno value as a connection's end reason.
inline boost::system::error_code socket_error(int error_number) {
    return {error_number, boost::system::system_category()};
}

}  // namespace vorn_browser_ui
