#pragma once

namespace vorn_browser_ui {

// One thread's event loop, owning its connections from accept to close. The pool makes each
// kind of loop alike, on the thread that will run it: `static create(Serving)` gives the loop
// or says why it cannot be had, and on the first loop `accept_on(listener, loops)`, before
// run(), makes it the one that accepts and deals the connections to all (itself among them).
class Worker {
  public:
    Worker() = default;
    virtual ~Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Serves until request_stop(); then closes every connection it holds and returns.
    virtual void run() = 0;
    // From any thread.
    virtual void request_stop() = 0;
};

}  // namespace vorn_browser_ui
