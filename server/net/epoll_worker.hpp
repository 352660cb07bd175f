#pragma once

#include "net/answer_files.hpp"
#include "net/http_connection.hpp"
#include "net/serving.hpp"
#include "net/unique_fd.hpp"
#include "net/worker.hpp"
#include "net/zero_copy_output.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace vorn_browser_ui {

// The connection loop where io_uring is not to be had: one epoll set per thread, each
// connection registered edge-triggered for input, and for writability too from the first
// answer that finds its socket full, so that a request costs a read and a write and no change
// of registration. The first worker also accepts, and deals connections out to all workers in
// turn.
class EpollWorker final : public Worker {
  public:
    static std::expected<std::unique_ptr<EpollWorker>, std::error_code> create(Serving serving);
    ~EpollWorker() override;

    // Makes this worker the one that accepts on the listener and deals to the workers given
    // (itself among them). Before run().
    void accept_on(int listener, std::vector<EpollWorker*> dealing_to);

    void run() override;
    void request_stop() override;

  private:
    struct Connection;

    EpollWorker(Serving serving, UniqueFd epoll, UniqueFd wake);

    void handle_event(void* tag, std::uint32_t events);
    void accept_ready();
    void deal(int fd);
    void hand_over(int fd);
    void take_handed_over();
    void adopt(int fd);
    void on_connection_event(Connection& connection, std::uint32_t events);
    void drive(Connection& connection);
    bool read_available(Connection& connection);
    bool flush(Connection& connection);
    std::optional<bool> flush_from_file(Connection& connection);
    std::optional<bool> flush_zero_copy(Connection& connection);
    void wait_writable(Connection& connection);
    void close_connection(Connection& connection);
    void wait_for_next_turn(Connection& connection);
    void serve_ready_connections();
    int wait_timeout() const;
    void resume_accepting_if_due();
    void free_closed();
    void close_all();

    Serving serving_;
    // Lends each connection its buffers and parser while it works on a request.
    RequestScratchPool scratch_pool_;
    UniqueFd epoll_;
    UniqueFd wake_;
    int listener_ = -1;
    std::vector<EpollWorker*> dealing_to_;
    std::size_t next_dealt_ = 0;
    std::chrono::steady_clock::time_point accept_paused_until_{};
    bool accept_paused_ = false;
    std::mutex handed_over_lock_;
    std::vector<int> handed_over_;
    std::unordered_set<Connection*> connections_;
    std::vector<Connection*> ready_;
    std::vector<Connection*> closed_;
    std::vector<char> scratch_;
    std::optional<PipePool> pipes_;
    // Heads of the answers sent through pipes, by reference.
    HeadArena heads_;
    AnswerFiles answer_files_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vorn_browser_ui
