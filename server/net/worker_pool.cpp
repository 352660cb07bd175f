#include "net/worker_pool.hpp"

#include "diagnostics/events.hpp"
#include "net/backends/epoll_worker.hpp"
#include "net/backends/uring_worker.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <future>
#include <system_error>

namespace vorn_browser_ui {

namespace {

std::string setup_failure(const std::error_code& ec) {
    return "the connection workers cannot be set up: " + ec.message() + " (os error " +
           std::to_string(ec.value()) + ")";
}

// What VORN_IO_BACKEND asks for; empty when it is unset.
std::string_view backend_asked() {
    const char* wanted = std::getenv("VORN_IO_BACKEND");
    return wanted == nullptr ? std::string_view{} : std::string_view{wanted};
}

// A value that names no loop is likely a typo for the one meant: say which loop runs instead.
void warn_if_unknown(std::string_view asked, IoBackend chosen) {
    if (asked.empty() || asked == "epoll" || asked == "io_uring") {
        return;
    }
    emit_event(spdlog::level::warn, "VORN_IO_BACKEND=\"" + std::string{asked} +
                                        "\" names no connection loop (epoll or io_uring); "
                                        "the workers run on " +
                                        std::string{backend_name(chosen)});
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

// Each worker is made on its own thread (an io_uring ring takes submissions only from the
// thread that made it), which hands it to the pool, or says why it could not be made, and
// waits to be told to go on. The pool owns the workers and destroys them only after their
// threads have ended, so that a stop can still wake a worker whose loop has just returned.
template <class Kind>
using MadeWorker = std::expected<std::unique_ptr<Kind>, std::error_code>;

template <class Kind>
void worker_thread(Serving serving, std::promise<MadeWorker<Kind>>& made,
                   const std::shared_future<bool>& go) {
    block_stop_signals();
    ::pthread_setname_np(::pthread_self(), "vorn-worker");
    auto worker = Kind::create(serving);
    Kind* running = worker ? worker->get() : nullptr;
    made.set_value(std::move(worker));
    if (running && go.get()) {
        running->run();
    }
}

}  // namespace

std::string_view backend_name(IoBackend backend) {
    return backend == IoBackend::io_uring ? "io_uring" : "epoll";
}

template <class Kind>
std::expected<void, std::error_code> WorkerPool::start_kind(Serving serving, std::size_t threads) {
    std::vector<std::promise<MadeWorker<Kind>>> made(threads);
    go_ = std::make_unique<std::promise<bool>>();
    std::shared_future<bool> go = go_->get_future().share();
    std::error_code failure;
    try {
        for (auto& promise : made) {
            threads_.emplace_back(worker_thread<Kind>, serving, std::ref(promise), go);
        }
    } catch (const std::system_error& error) {
        failure = error.code();
    }
    std::vector<Kind*> workers;
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        auto outcome = made[i].get_future().get();
        if (outcome) {
            workers.push_back(outcome->get());
            workers_.push_back(std::move(*outcome));
        } else if (!failure) {
            failure = outcome.error();
        }
    }
    if (failure) {
        release_threads(false);
        workers_.clear();
        return std::unexpected{failure};
    }
    accept_on_ = [workers](int listener) { workers.front()->accept_on(listener, workers); };
    return {};
}

void WorkerPool::serve(int listener) {
    accept_on_(listener);
    release_threads(true);
}

void WorkerPool::release_threads(bool serve) {
    if (go_) {
        go_->set_value(serve);
        go_.reset();
    }
    if (!serve) {
        join();
    }
}

std::expected<WorkerPool, std::string> WorkerPool::start(Serving serving, std::size_t threads) {
    const std::string_view asked = backend_asked();
    auto pool = start_backend(serving, threads, asked != "epoll");
    if (pool) {
        warn_if_unknown(asked, pool->backend());
    }
    return pool;
}

// io_uring unless the epoll loops are asked for, and epoll where the kernel refuses io_uring.
std::expected<WorkerPool, std::string> WorkerPool::start_backend(Serving serving,
                                                                 std::size_t threads,
                                                                 bool uring_wanted) {
    WorkerPool pool;
    if (uring_wanted) {
        auto started = pool.start_kind<UringWorker>(serving, threads);
        if (started) {
            pool.backend_ = IoBackend::io_uring;
            return pool;
        }
        pool.uring_refusal_ = started.error().message();
    }
    auto started = pool.start_kind<EpollWorker>(serving, threads);
    if (!started) {
        return std::unexpected{setup_failure(started.error())};
    }
    pool.backend_ = IoBackend::epoll;
    return pool;
}

WorkerPool::~WorkerPool() {
    stop();
}

// The accepting worker ends first: until it has, it may still deal a connection to any of the
// others, which must then still be there to take it.
void WorkerPool::stop() {
    if (!workers_.empty() && !threads_.empty() && !go_) {
        workers_.front()->request_stop();
        threads_.front().join();
        threads_.erase(threads_.begin());
    }
    for (auto& worker : workers_) {
        worker->request_stop();
    }
    // Workers that never served end without running.
    release_threads(false);
    join();
    workers_.clear();
}

void WorkerPool::join() {
    for (auto& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

}  // namespace vorn_browser_ui
