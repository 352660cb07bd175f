#pragma once

#include "net/accept_backoff.hpp"
#include "net/connection.hpp"
#include "net/connection_driver.hpp"
#include "net/connection_table.hpp"
#include "net/dealer.hpp"
#include "net/plain_send.hpp"
#include "net/serving.hpp"
#include "net/wakeup.hpp"
#include "net/worker.hpp"
#include "net/worker_resources.hpp"

#include <liburing.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <system_error>
#include <vector>

namespace vorn_browser_ui {

// The connection loop on io_uring: one ring per thread; each connection's input comes from a
// multishot receive into the ring's provided buffers (so an idle connection holds none), its
// answers go out as send submissions, and one io_uring_enter per turn both submits and waits.
// The first worker accepts with a multishot accept and deals the connections out to all
// workers' rings in turn with a ring message.
class UringWorker final : public Worker {
  public:
    // Sets the ring up; called on the thread that will run it, which becomes the ring's only
    // submitter. The error says why io_uring cannot be used.
    static std::expected<std::unique_ptr<UringWorker>, std::error_code> create(Serving serving);
    ~UringWorker() override;

    void accept_on(int listener, std::vector<UringWorker*> dealing_to);

    void run() override;
    void request_stop() override { wakeup_.request_stop(); }

  private:
    friend struct ConnectionDriver<UringWorker>;

    // The completions' user data carries a connection's address in its upper bits.
    struct alignas(16) Flags {
        // The multishot receive is armed until its last completion (one without the MORE flag).
        bool receiving = false;
        bool cancel_requested = false;
        // A send, a wait for room or a next turn is in flight.
        bool sending = false;
        bool waiting_for_room = false;
        // Read by the kernel while the send is in flight.
        PlainSend send;
    };
    using Connection = vorn_browser_ui::Connection<Flags>;
    enum class Op : std::uint64_t;

    explicit UringWorker(Serving serving) : resources_{serving} {}

    std::error_code set_up_buffers();
    io_uring_sqe* next_sqe();
    void submit_accept();
    void submit_wake_read();
    void submit_accept_pause();
    void on_accept_failed(const io_uring_cqe& cqe);
    void submit_recv(Connection& connection);
    void submit_send(Connection& connection);
    void submit_cancel(std::uint64_t user_data);
    void submit_turn(Connection& connection, Op op);

    void handle(const io_uring_cqe& cqe);
    void on_accepted(const io_uring_cqe& cqe);
    void on_received(Connection& connection, const io_uring_cqe& cqe);
    void on_sent(Connection& connection, const io_uring_cqe& cqe);
    void on_turn(Connection& connection);
    void carry_on(Connection& connection);
    void deal(int fd);
    void adopt(int fd);
    void drive(Connection& connection) {
        ConnectionDriver<UringWorker>::drive(*this, connection, resources_);
    }
    void close_connection(Connection& connection, const boost::system::error_code& reason);
    void release_if_done(Connection& connection);
    void recycle_buffer(unsigned id);

    // What the driver asks of the loop.
    bool busy(const Connection& connection) const { return connection.loop.sending; }
    bool read_more(Connection& connection);
    bool send_plain(Connection& connection);
    void wait_writable(Connection& connection);
    void next_turn(Connection& connection);
    void close(Connection& connection, const boost::system::error_code& reason);

    WorkerResources resources_;
    io_uring ring_{};
    bool ring_ready_ = false;
    bool accepting_ = false;
    AcceptBackoff accept_backoff_;
    __kernel_timespec accept_pause_{};
    io_uring_buf_ring* buffers_ = nullptr;
    char* buffer_memory_ = nullptr;
    Wakeup wakeup_;
    std::uint64_t wake_count_ = 0;
    int listener_ = -1;
    Dealer<UringWorker> dealer_;
    ConnectionTable<Connection> connections_;
};

}  // namespace vorn_browser_ui
