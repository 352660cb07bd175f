#pragma once

#include "net/accept_backoff.hpp"
#include "net/connection.hpp"
#include "net/connection_driver.hpp"
#include "net/connection_table.hpp"
#include "net/dealer.hpp"
#include "net/serving.hpp"
#include "net/unique_fd.hpp"
#include "net/wakeup.hpp"
#include "net/worker.hpp"
#include "net/worker_resources.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace vorn_browser_ui {

// The connection loop where io_uring is not to be had: one epoll set per thread, each
// connection registered edge-triggered for input, and for writability too from the first
// answer that finds its socket full, so that a request costs a read and a write and no change
// of registration. The first worker also accepts, and deals connections out to all workers in
// turn through a queue and the eventfd of each.
class EpollWorker final : public Worker {
  public:
    static std::expected<std::unique_ptr<EpollWorker>, std::error_code> create(Serving serving);
    ~EpollWorker() override;

    void accept_on(int listener, std::vector<EpollWorker*> dealing_to);

    void run() override;
    void request_stop() override { wakeup_.request_stop(); }

  private:
    friend struct ConnectionDriver<EpollWorker>;

    struct Flags {
        // The socket may hold bytes that were left unread because the input buffer was full:
        // no new edge will announce them.
        bool unread_input = false;
        // The peer has shut its side or the socket failed: read until recv says so, since no
        // further edge will come.
        bool input_closing = false;
        bool waiting_to_write = false;
        // Registered for writability too, since an answer once found the socket full.
        bool watching_writable = false;
        // In the list of connections whose next turn comes after this wait's events.
        bool queued = false;
    };
    using Connection = vorn_browser_ui::Connection<Flags>;

    EpollWorker(Serving serving, UniqueFd epoll) : resources_{serving}, epoll_{std::move(epoll)} {}

    void handle_event(void* tag, std::uint32_t events);
    void accept_ready();
    void listen(std::uint32_t events);
    void deal(int fd);
    void hand_over(int fd);
    void take_handed_over();
    void adopt(int fd);
    void on_connection_event(Connection& connection, std::uint32_t events);
    void drive(Connection& connection) {
        ConnectionDriver<EpollWorker>::drive(*this, connection, resources_);
    }
    bool read_available(Connection& connection);
    void close_connection(Connection& connection, const boost::system::error_code& reason);
    void serve_ready_connections();
    int wait_timeout() const;
    void close_all();

    // What the driver asks of the loop.
    bool busy(const Connection& connection) const { return connection.loop.waiting_to_write; }
    bool read_more(Connection& connection);
    bool send_plain(Connection& connection);
    void wait_writable(Connection& connection);
    void next_turn(Connection& connection);
    void close(Connection& connection, const boost::system::error_code& reason) {
        close_connection(connection, reason);
    }

    WorkerResources resources_;
    UniqueFd epoll_;
    Wakeup wakeup_;
    int listener_ = -1;
    Dealer<EpollWorker> dealer_;
    AcceptBackoff accept_backoff_;
    std::mutex handed_over_lock_;
    std::vector<int> handed_over_;
    ConnectionTable<Connection> connections_;
    std::vector<Connection*> ready_;
    std::vector<char> scratch_;
};

}  // namespace vorn_browser_ui
