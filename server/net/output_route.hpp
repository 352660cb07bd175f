#pragma once

#include "net/connection.hpp"
#include "net/worker_resources.hpp"

#include <boost/system/error_code.hpp>

namespace vorn_browser_ui {

// Which way the rest of an answer goes, after the direct ways out have had their go.
enum class OutputRoute {
    done,           // the whole answer is out
    send_plain,     // send what is left the ordinary way (a send or sendmsg of the loop's)
    wait_writable,  // the socket is full mid-splice: route again once it has room
    failed,         // the connection failed; close it for the reason given
};

struct RoutedOutput {
    OutputRoute route;
    boost::system::error_code failure;
};

// Sends as much of the connection's pending answer as the direct ways take now: a middle-sized
// lasting answer from its memory file (AnswerFileCache), a sealed body spliced through a pipe
// (SplicedAnswer); whatever is neither, or what a full socket left of an answer from a file,
// is the loop's to send.
RoutedOutput route_output(ConnectionState& connection, WorkerResources& resources);

}  // namespace vorn_browser_ui
