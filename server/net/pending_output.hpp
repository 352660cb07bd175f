#pragma once

#include "http/response.hpp"

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <string>

namespace vorn_browser_ui {

// One answer on its way out: the head, then the body unless the request was HEAD.
struct PendingOutput {
    std::string head;
    Body body;
    std::size_t sent = 0;

    std::size_t size() const { return head.size() + body.size(); }
    bool done() const { return sent == size(); }
    // What is still to be written, as at most two pieces.
    std::size_t unsent_pieces(std::array<iovec, 2>& pieces) const;
};

}  // namespace vorn_browser_ui
