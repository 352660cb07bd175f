#pragma once

#include "net/serving.hpp"
#include "net/worker.hpp"

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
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
    // Sets every worker up on its thread, where it waits for serve(); the text says why they
    // could not be set up.
    static std::expected<WorkerPool, std::string> start(Serving serving, std::size_t threads);

    // Lets the workers go: the first accepts on the listener from now on.
    void serve(int listener);

    WorkerPool(WorkerPool&&) noexcept = default;
    WorkerPool& operator=(WorkerPool&&) noexcept = default;
    ~WorkerPool();

    IoBackend backend() const { return backend_; }
    // Why io_uring was not used, when the kernel refused it; empty otherwise.
    const std::string& uring_refusal() const { return uring_refusal_; }
    // Ends every worker, dropping the connections they hold, and waits for their threads.
    void stop();

  private:
    WorkerPool() = default;

    static std::expected<WorkerPool, std::string> start_backend(Serving serving,
                                                                std::size_t threads,
                                                                bool uring_wanted);

    template <class Kind>
    std::expected<void, std::error_code> start_kind(Serving serving, std::size_t threads);
    void join();
    void release_threads(bool serve);

    IoBackend backend_ = IoBackend::epoll;
    std::string uring_refusal_;
    // Destroyed only once their threads have ended.
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    // Given to the listener by serve(); type-erased over the two kinds of worker.
    std::function<void(int)> accept_on_;
    std::unique_ptr<std::promise<bool>> go_;
};

}  // namespace vorn_browser_ui
