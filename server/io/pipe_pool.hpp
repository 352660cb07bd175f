#pragma once

#include "io/pipe.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace vorn_browser_ui {

// The pipes of one thread's connections, bounded. A connection borrows a pipe for one zero-copy
// send and keeps it only while the socket is full (the unsent rest waits in the pipe), so the
// bound caps how many slow readers can hold a pipe at once: each pipe counts against the user's
// pipe quota, which every process of the user shares, and holds two descriptors. A few pipes,
// made with the pool, are kept for reuse; those made for a crowd of slow readers are closed once
// the crowd is gone. Not thread-safe: one pool per thread, and a pipe goes back to the pool it
// came from.
class PipePool {
  public:
    struct Limits {
        // Pipes out and kept together; a request beyond it is refused.
        std::size_t max_pipes = 64;
        // Pipes made up front and kept for reuse: enough for the sends that find the socket
        // ready, which give their pipe back within the same pump.
        std::size_t kept_pipes = 2;
        // Asked of each pipe: the largest body, so that one fill takes it whole.
        std::size_t pipe_bytes = 256 * 1024;
    };

    explicit PipePool(Limits limits);

    // An empty pipe: a kept one, else a new one while the bound allows. nullopt when the bound
    // is reached, a pipe cannot be made (descriptors exhausted), or splicing is off for this
    // process; the caller then sends the ordinary way.
    std::optional<Pipe> acquire();

    // Takes a borrowed pipe back. An empty one is kept for the next borrower while fewer than
    // kept_pipes are kept; one with bytes left in it (its send ended early) is closed, as its
    // bytes belong to nobody.
    void release(Pipe pipe);

    // Pipes lent out now, and pipes kept for reuse.
    std::size_t lent() const { return lent_; }
    std::size_t kept() const { return kept_.size(); }

  private:
    Limits limits_;
    std::vector<Pipe> kept_;
    std::size_t lent_ = 0;
    bool splicing_safe_;
};

// Splicing into a socket whose peer has gone raises SIGPIPE (splice cannot pass MSG_NOSIGNAL),
// which would end the process by default. A pool hands out pipes only where SIGPIPE is ignored.
bool sigpipe_ignored();

}  // namespace vorn_browser_ui
