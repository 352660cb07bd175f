#pragma once

#include "io/pipe_pool.hpp"

#include <mutex>
#include <optional>

namespace vorn_browser_ui {

// The Asio runtime resumes a connection on whichever worker thread is free, so a pipe may go back
// from another thread than the one that took it: its connections share one pool behind a lock,
// taken twice per zero-copy send and never across a system call. A loop that keeps each
// connection on one thread gives each thread a PipePool of its own instead.
class SharedPipePool {
  public:
    explicit SharedPipePool(PipePool::Limits limits) : pool_{limits} {}

    std::optional<Pipe> acquire() {
        std::lock_guard lock{mutex_};
        return pool_.acquire();
    }
    void release(Pipe pipe) {
        std::lock_guard lock{mutex_};
        pool_.release(std::move(pipe));
    }

  private:
    std::mutex mutex_;
    PipePool pool_;
};

}  // namespace vorn_browser_ui
