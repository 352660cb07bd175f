/*
 * Tries the memory file first and the pipe splice only if that declines, and folds both results
 * into one verdict that tells the loop what is left to do.
 */
#include "net/output_route.hpp"

namespace vorn_browser_ui {

namespace {

constexpr RoutedOutput done{OutputRoute::done, {}};
constexpr RoutedOutput send_plain{OutputRoute::send_plain, {}};

RoutedOutput failed(const std::error_code& error) {
    return {OutputRoute::failed, socket_error(error.value())};
}

RoutedOutput splice(ConnectionState& connection, WorkerResources& resources) {
    // Routing again after wait_writable finds the splice still active and goes on pumping it;
    // start() is only for an answer not yet begun, and when it declines, the loop sends.
    if (!connection.spliced.active() &&
        !connection.spliced.start(connection.http.output(), resources.pipes, resources.heads)) {
        return send_plain;
    }
    auto pumped = connection.spliced.pump(connection.fd.get(), connection.http);
    if (!pumped) {
        return failed(pumped.error());
    }
    if (*pumped == SplicedAnswer::Outcome::wait_writable) {
        return {OutputRoute::wait_writable, {}};
    }
    // Any outcome but sent or wait_writable leaves the remainder to the loop's plain send.
    return *pumped == SplicedAnswer::Outcome::sent ? done : send_plain;
}

}  // namespace

RoutedOutput route_output(ConnectionState& connection, WorkerResources& resources) {
    auto from_file = resources.answer_files.send(connection.fd.get(), connection.http);
    if (!from_file) {
        return failed(from_file.error());
    }
    if (*from_file == AnswerFileCache::Outcome::not_taken) {
        return splice(connection, resources);
    }
    // What a full socket did not take of the file goes the ordinary way.
    return *from_file == AnswerFileCache::Outcome::sent ? done : send_plain;
}

}  // namespace vorn_browser_ui
