#include "net/worker_resources.hpp"

namespace vorn_browser_ui {

namespace {

// Pipes kept open for reuse by each worker: enough for the answers that find the socket ready
// and give their pipe back within the same pump. Each one costs two descriptors for the life
// of the worker.
constexpr std::size_t kept_pipes_per_worker = 1;

std::optional<PipePool> make_pipe_pool(std::size_t pipe_bytes) {
    if (pipe_bytes == 0) {
        return std::nullopt;
    }
    PipePool::Limits limits;
    limits.pipe_bytes = pipe_bytes;
    limits.kept_pipes = kept_pipes_per_worker;
    return std::optional<PipePool>{std::in_place, limits};
}

}  // namespace

WorkerResources::WorkerResources(Serving shared)
    : serving{shared}, pipes{make_pipe_pool(shared.pipe_bytes)} {}

}  // namespace vorn_browser_ui
