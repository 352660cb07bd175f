#pragma once

#include <filesystem>
#include <string>

namespace vorn_test {

// Everything this process writes to standard error while it lives goes to a file instead, for
// the test to read.
class CapturedStderr {
  public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text() const;

  private:
    std::filesystem::path file_;
    int saved_fd_ = -1;
};

}  // namespace vorn_test
