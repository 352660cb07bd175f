#include "net/worker_pool.hpp"

#include "net/epoll_worker.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace vorn_browser_ui {

namespace {

std::string setup_failure(const std::error_code& ec) {
    return "the connection workers cannot be set up: " + ec.message() + " (os error " +
           std::to_string(ec.value()) + ")";
}

bool epoll_forced() {
    const char* wanted = std::getenv("VORN_IO_BACKEND");
    return wanted != nullptr && std::string_view{wanted} == "epoll";
}

// Stop signals are for the main thread, which waits for them; a worker that took one would
// only delay it.
void block_stop_signals() {
    sigset_t stop_signals;
    ::sigemptyset(&stop_signals);
    ::sigaddset(&stop_signals, SIGINT);
    ::sigaddset(&stop_signals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

std::expected<std::vector<std::unique_ptr<Worker>>, std::error_code> make_epoll_workers(
    int listener, Serving serving, std::size_t count) {
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<EpollWorker*> dealing_to;
    for (std::size_t i = 0; i < count; ++i) {
        auto worker = EpollWorker::create(serving);
        if (!worker)
            return std::unexpected{worker.error()};
        dealing_to.push_back(worker->get());
        workers.push_back(std::move(*worker));
    }
    dealing_to.front()->accept_on(listener, dealing_to);
    return workers;
}

}  // namespace

std::string_view backend_name(IoBackend backend) {
    return backend == IoBackend::io_uring ? "io_uring" : "epoll";
}

std::expected<WorkerPool, std::string> WorkerPool::start(int listener, Serving serving,
                                                         std::size_t threads) {
    WorkerPool pool;
    (void)epoll_forced();
    auto workers = make_epoll_workers(listener, serving, threads);
    if (!workers)
        return std::unexpected{setup_failure(workers.error())};
    pool.backend_ = IoBackend::epoll;
    pool.workers_ = std::move(*workers);
    try {
        for (auto& worker : pool.workers_) {
            pool.threads_.emplace_back([&worker = *worker] {
                block_stop_signals();
                ::pthread_setname_np(::pthread_self(), "vorn-worker");
                worker.run();
            });
        }
    } catch (const std::system_error& error) {
        pool.stop();
        return std::unexpected{setup_failure(error.code())};
    }
    return pool;
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::stop() {
    for (auto& worker : workers_)
        worker->request_stop();
    for (auto& thread : threads_)
        thread.join();
    threads_.clear();
    workers_.clear();
}

}  // namespace vorn_browser_ui
