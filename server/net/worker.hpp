#pragma once

namespace vorn_browser_ui {

// One thread's event loop, owning its connections from accept to close.
class Worker {
  public:
    virtual ~Worker() = default;

    // Serves until request_stop(); then closes every connection it holds and returns.
    virtual void run() = 0;
    // From any thread.
    virtual void request_stop() = 0;
};

}  // namespace vorn_browser_ui
