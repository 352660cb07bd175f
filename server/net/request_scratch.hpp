#pragma once

#include "http/request_parser.hpp"
#include "net/pending_output.hpp"

#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

namespace vorn_browser_ui {

// What a connection needs only while it works on a request: the bytes received and not parsed
// yet, the parser with an arena for the request's header fields, and the answer on its way out.
class RequestScratch {
  public:
    RequestParser& start_request();
    // Drops the request's parser and fields.
    void end_request();
    bool has_request() const { return parser_.has_value(); }
    // Between start_request and end_request; nullptr otherwise.
    RequestParser* parser() { return parser_ ? &*parser_ : nullptr; }

    boost::beast::flat_buffer input;
    PendingOutput output;
    bool output_pending = false;

  private:
    // The fields of a typical browser request fit; more go to the heap until the request ends.
    static constexpr std::size_t arena_bytes = 2 * 1024;

    alignas(std::max_align_t) std::array<std::byte, arena_bytes> arena_memory_{};
    std::pmr::monotonic_buffer_resource arena_{arena_memory_.data(), arena_memory_.size(),
                                               std::pmr::new_delete_resource()};
    std::optional<RequestParser> parser_;
};

// The scratch of one worker's connections, lent from a request's first byte until the
// connection is idle again: a request then costs no allocation for its buffers, and an idle
// connection holds none of them. One thread uses a pool.
class RequestScratchPool {
  public:
    std::unique_ptr<RequestScratch> take();
    // Cleared, and kept for the next request unless the pool holds enough already.
    void give_back(std::unique_ptr<RequestScratch> scratch);
    // How many are waiting to be lent.
    std::size_t kept() const { return free_.size(); }

  private:
    std::vector<std::unique_ptr<RequestScratch>> free_;
};

}  // namespace vorn_browser_ui
