#pragma once

#include "io/head_arena.hpp"
#include "io/pipe_pool.hpp"
#include "net/answer_file_cache.hpp"
#include "net/request_scratch.hpp"
#include "net/serving.hpp"

#include <optional>

namespace vorn_browser_ui {

// What one worker lends its connections, whichever loop it runs: what all workers share
// (Serving), the scratch of the requests under way, the pipes that sealed bodies go through
// (none where no body is sealed), the heads those answers map in, and the answers kept in
// memory files. Used by the worker's thread only.
struct WorkerResources {
    explicit WorkerResources(Serving shared);

    Serving serving;
    RequestScratchPool scratch_pool;
    std::optional<PipePool> pipes;
    // Heads of the answers sent through pipes, by reference.
    HeadArena heads;
    AnswerFileCache answer_files;
};

}  // namespace vorn_browser_ui
