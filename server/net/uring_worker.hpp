#pragma once

#include "net/answer_files.hpp"
#include "net/http_connection.hpp"
#include "net/serving.hpp"
#include "net/unique_fd.hpp"
#include "net/worker.hpp"
#include "net/zero_copy_output.hpp"

#include <liburing.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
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
    UringWorker(const UringWorker&) = delete;
    UringWorker& operator=(const UringWorker&) = delete;

    // Makes this worker the one that accepts on the listener and deals to the workers given
    // (itself among them). Before run().
    void accept_on(int listener, std::vector<UringWorker*> dealing_to);

    void run() override;
    void request_stop() override;

  private:
    struct Connection;
    enum class Op : std::uint64_t;

    explicit UringWorker(Serving serving);

    std::error_code set_up_buffers();
    io_uring_sqe* next_sqe();
    void submit_accept();
    void submit_wake_read();
    void submit_accept_pause();
    void on_accept_failed(const io_uring_cqe& cqe);
    void submit_recv(Connection& connection);
    void submit_send(Connection& connection);
    void submit_cancel(std::uint64_t user_data);

    void handle(const io_uring_cqe& cqe);
    void on_accepted(const io_uring_cqe& cqe);
    void on_received(Connection& connection, const io_uring_cqe& cqe);
    void on_sent(Connection& connection, const io_uring_cqe& cqe);
    void deal(int fd);
    void adopt(int fd);
    void drive(Connection& connection);
    bool send_from_file(Connection& connection);
    void pump_zero_copy(Connection& connection);
    void next_request(Connection& connection);
    void submit_turn(Connection& connection, Op op);
    void on_turn(Connection& connection);
    void close_connection(Connection& connection, boost::system::error_code reason);
    void release_if_done(Connection& connection);
    void recycle_buffer(unsigned id);
    void close_all();

    Serving serving_;
    // Lends each connection its buffers and parser while it works on a request.
    RequestScratchPool scratch_pool_;
    io_uring ring_{};
    bool ring_ready_ = false;
    bool accepting_ = false;
    bool accept_paused_ = false;
    io_uring_buf_ring* buffers_ = nullptr;
    char* buffer_memory_ = nullptr;
    UniqueFd wake_;
    std::uint64_t wake_count_ = 0;
    __kernel_timespec accept_pause_{};
    int listener_ = -1;
    std::vector<UringWorker*> dealing_to_;
    std::size_t next_dealt_ = 0;
    std::unordered_set<Connection*> connections_;
    // Closed, waiting for the last completions of their operations.
    std::unordered_set<Connection*> closing_;
    std::optional<PipePool> pipes_;
    // Heads of the answers sent through pipes, by reference.
    HeadArena heads_;
    AnswerFiles answer_files_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vorn_browser_ui
