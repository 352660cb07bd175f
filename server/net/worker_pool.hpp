#pragma once

#include "net/serving.hpp"
#include "net/worker.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn_browser_ui {

// Which kernel interface the workers wait on.
enum class IoBackend { io_uring, epoll };

std::string_view backend_name(IoBackend backend);

// The connection workers: one thread per processor, each with its own event loop; the first
// accepts on the listener and deals connections out to all of them. io_uring where the kernel
// offers it, epoll where it does not (or where VORN_IO_BACKEND=epoll asks for it).
class WorkerPool {
  public:
    // Starts the workers; the text says why they could not be set up.
    static std::expected<WorkerPool, std::string> start(int listener, Serving serving,
                                                        std::size_t threads);

    WorkerPool(WorkerPool&&) noexcept = default;
    WorkerPool& operator=(WorkerPool&&) noexcept = default;
    ~WorkerPool();

    IoBackend backend() const { return backend_; }
    // Ends every worker, dropping the connections they hold, and waits for their threads.
    void stop();

  private:
    WorkerPool() = default;

    IoBackend backend_ = IoBackend::epoll;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

}  // namespace vorn_browser_ui
