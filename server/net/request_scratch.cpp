#include "net/request_scratch.hpp"

namespace vorn_browser_ui {

namespace {

// Enough for every connection of a busy worker to be mid-request at once; beyond that a
// scratch is freed, so that a burst leaves no lasting memory behind.
constexpr std::size_t kept_scratches = 128;
// Buffers that grew past these for one large request are not kept that large.
constexpr std::size_t kept_input_bytes = 8 * 1024;
constexpr std::size_t kept_head_bytes = 2 * 1024;

}  // namespace

RequestParser& RequestScratch::start_request() {
    RequestParser& parser = parser_.emplace(&arena_);
    parser.eager(true);
    return parser;
}

void RequestScratch::end_request() {
    parser_.reset();
    arena_.release();
}

std::unique_ptr<RequestScratch> RequestScratchPool::take() {
    if (free_.empty()) {
        return std::make_unique<RequestScratch>();
    }
    std::unique_ptr<RequestScratch> scratch = std::move(free_.back());
    free_.pop_back();
    return scratch;
}

void RequestScratchPool::give_back(std::unique_ptr<RequestScratch> scratch) {
    if (free_.size() >= kept_scratches) {
        return;
    }
    scratch->end_request();
    scratch->input.clear();
    if (scratch->input.capacity() > kept_input_bytes) {
        scratch->input.shrink_to_fit();
    }
    PendingOutput& output = scratch->output;
    output.body = Body{};
    output.sent = 0;
    output.head.clear();
    if (output.head.capacity() > kept_head_bytes) {
        output.head.shrink_to_fit();
    }
    scratch->output_pending = false;
    free_.push_back(std::move(scratch));
}

}  // namespace vorn_browser_ui
