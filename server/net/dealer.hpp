#pragma once

#include "net/serving.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace vorn_browser_ui {

// How the accepting worker deals the connections out: to every worker in turn, itself among
// them, each socket tuned first. One thread deals.
template <class Worker>
class Dealer {
  public:
    void deal_to(std::vector<Worker*> workers) { workers_ = std::move(workers); }

    // The worker that takes this accepted connection.
    Worker& next(int fd) {
        tune_accepted_socket(fd);
        return *workers_[next_++ % workers_.size()];
    }

  private:
    std::vector<Worker*> workers_;
    std::size_t next_ = 0;
};

}  // namespace vorn_browser_ui
