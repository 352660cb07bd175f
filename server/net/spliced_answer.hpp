#pragma once

#include "io/head_arena.hpp"
#include "io/pipe_pool.hpp"
#include "io/zero_copy_send.hpp"
#include "net/http_connection.hpp"

#include <expected>
#include <optional>
#include <system_error>

namespace vorn_browser_ui {

// One connection's answer with a sealed body on its way out spliced through a pipe
// (ZeroCopySend), where the kernel allows that and the worker has a pipe free. Holds the pipe
// only while the answer is not all out.
class SplicedAnswer {
  public:
    enum class Outcome {
        sent,           // the whole answer is out; the pipe is back in the pool
        wait_writable,  // the socket is full: pump again once it is writable
        send_plainly,   // the kernel refused: send the rest of the answer the ordinary way
    };

    // Takes the answer on if it is fresh, its body sealed and a pipe free; false: send it the
    // ordinary way.
    bool start(const PendingOutput& output, std::optional<PipePool>& pipes, HeadArena& heads);
    bool active() const { return send_.has_value(); }

    // Moves what the socket takes now and reports it to the connection. An error ends the
    // connection (the pipe is given back either way).
    std::expected<Outcome, std::error_code> pump(int socket_fd, HttpConnection& http);
    // Gives the pipe back; for a connection that ends mid-answer.
    void stop();

  private:
    std::optional<ZeroCopySend> send_;
    PipePool* pipes_ = nullptr;
    // The kernel refused to splice into this socket once; it will again.
    bool refused_ = false;
};

}  // namespace vorn_browser_ui
