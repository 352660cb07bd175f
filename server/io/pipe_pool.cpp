/*
 * Lends pipes out and takes them back, with lent_ counting those outside and kept_ holding the
 * spare ones. Whether SIGPIPE is ignored is checked once, at construction; if it is not, acquire
 * keeps returning nullopt.
 */
#include "io/pipe_pool.hpp"

#include <csignal>
#include <utility>

namespace vorn_browser_ui {

PipePool::PipePool(Limits limits) : limits_{limits}, splicing_safe_{sigpipe_ignored()} {
    if (!splicing_safe_) {
        return;
    }
    kept_.reserve(limits_.kept_pipes);
    while (kept_.size() < limits_.kept_pipes) {
        auto pipe = Pipe::open(limits_.pipe_bytes);
        if (!pipe) {
            break;  // made on demand later, or not at all
        }
        kept_.push_back(std::move(*pipe));
    }
}

std::optional<Pipe> PipePool::acquire() {
    if (!splicing_safe_) {
        return std::nullopt;
    }
    if (!kept_.empty()) {
        Pipe pipe = std::move(kept_.back());
        kept_.pop_back();
        ++lent_;
        return pipe;
    }
    // Reached only with kept_ empty, so lent_ alone is the number of the pool's open pipes.
    if (lent_ >= limits_.max_pipes) {
        return std::nullopt;
    }
    auto pipe = Pipe::open(limits_.pipe_bytes);
    if (!pipe) {
        return std::nullopt;
    }
    ++lent_;
    return std::move(*pipe);
}

void PipePool::release(Pipe pipe) {
    // Counted down also for a pipe that is not kept, which closes when the parameter is destroyed.
    --lent_;
    if (pipe.empty() && kept_.size() < limits_.kept_pipes) {
        kept_.push_back(std::move(pipe));
    }
}

bool sigpipe_ignored() {
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace vorn_browser_ui
