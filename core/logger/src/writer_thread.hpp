#pragma once

#include <expected>
#include <functional>
#include <system_error>
#include <thread>

#include "bounded_queue.hpp"
#include "failure_report.hpp"
#include "rovivoz_ided/logger/config.hpp"
#include "writer_msg.hpp"

namespace rovivoz_ided::logger::detail {

using WriterReceiver = Receiver<WriterMsg>;
using WriterSender = Sender<WriterMsg>;

// The writer loop: writes records, flushes when idle for flush_interval_ms, and ends after a
// Shutdown (drained, flushed, acknowledged) or once every sender is gone (flushed). Failed
// writes go to `report`.
void run_writer(WriterReceiver receiver, const LoggerConfig& config, FailureReport report);

// Starts run_writer on a thread named "vorn-logger", which first runs `before_writing` when
// one is given.
std::expected<std::thread, std::error_code> start_writer_thread(
    WriterReceiver receiver, LoggerConfig config, std::function<void()> before_writing = {});

}  // namespace rovivoz_ided::logger::detail
