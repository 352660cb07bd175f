#pragma once

#include "http/request_parser.hpp"
#include "net/pending_output.hpp"

#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace vorn_browser_ui {

// What a connection needs only while it works on a request: the bytes received and not parsed
// yet, the parser, and the answer on its way out.
struct RequestScratch {
    boost::beast::flat_buffer input;
    std::optional<RequestParser> parser;
    PendingOutput output;
    bool output_pending = false;
};

// The scratch of one worker's connections, lent from a request's first byte until the
// connection is idle again: a request then costs no allocation for its buffers, and an idle
// connection holds none of them. One thread uses a pool.
class RequestScratchPool {
  public:
    std::unique_ptr<RequestScratch> take();
    // Cleared, and kept for the next request unless the pool holds enough already.
    void give_back(std::unique_ptr<RequestScratch> scratch);

  private:
    std::vector<std::unique_ptr<RequestScratch>> free_;
};

}  // namespace vorn_browser_ui
