#pragma once

#include <cstddef>

namespace vorn_content_test {

// Counts the calls of the global operator new made on this thread while it lives.
class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;
};

}  // namespace vorn_content_test
