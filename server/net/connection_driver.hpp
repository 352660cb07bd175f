#pragma once

#include "net/connection.hpp"
#include "net/output_route.hpp"
#include "net/serving.hpp"
#include "net/turn_policy.hpp"
#include "net/worker_resources.hpp"

#include <exception>

namespace vorn_browser_ui {

// How both loops move a connection on: as far as it goes now, one request at a time; each
// answer goes out by route_output; after answers_per_turn answers in a row (TurnPolicy) the
// other connections have their turn; it stops where it must wait for the peer or for the loop,
// or where the connection ends. A fault of this server (an escaped exception) closes this
// connection alone.
//
// The loop befriends its driver and supplies what is its own:
//   bool busy(const Connection&)       an operation of the loop's is under way for it
//   bool read_more(Connection&)        whether there are new bytes to work on now
//   bool send_plain(Connection&)       whether the rest of the answer is all out now
//   void wait_writable(Connection&)    drive it again once the socket has room
//   void next_turn(Connection&)        drive it again after the other ready connections
//   void close(Connection&, reason)    close it, and free it once nothing refers to it; the
//                                      driver touches the connection no more
template <class Loop>
struct ConnectionDriver {
    template <class Connection>
    static void drive(Loop& loop, Connection& connection, WorkerResources& resources) {
        TurnPolicy turn;
        try {
            while (!connection.closed && !loop.busy(connection)) {
                switch (connection.http.advance()) {
                    case HttpConnection::Next::read:
                        if (!loop.read_more(connection)) {
                            return;
                        }
                        break;
                    case HttpConnection::Next::write:
                        if (!send_answer(loop, connection, resources)) {
                            return;
                        }
                        if (turn.yields_after_answer(connection.http)) {
                            loop.next_turn(connection);
                            return;
                        }
                        break;
                    case HttpConnection::Next::close:
                        loop.close(connection, connection.http.end_reason());
                        return;
                }
            }
        } catch (const std::exception& fault) {
            report_connection_fault(&fault);
            loop.close(connection, {});
        } catch (...) {
            report_connection_fault(nullptr);
            loop.close(connection, {});
        }
    }

  private:
    // Whether the whole answer is out now.
    template <class Connection>
    static bool send_answer(Loop& loop, Connection& connection, WorkerResources& resources) {
        RoutedOutput routed = route_output(connection, resources);
        switch (routed.route) {
            case OutputRoute::done:
                return true;
            case OutputRoute::send_plain:
                return loop.send_plain(connection);
            case OutputRoute::wait_writable:
                loop.wait_writable(connection);
                return false;
            case OutputRoute::failed:
                loop.close(connection, routed.failure);
                return false;
        }
        return false;
    }
};

}  // namespace vorn_browser_ui
