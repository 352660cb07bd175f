#pragma once

#include <expected>
#include <system_error>
#include <thread>

#include "bounded_queue.hpp"
#include "rovivoz_ided/logger/config.hpp"
#include "writer_msg.hpp"

namespace rovivoz_ided::logger::detail {

using WriterReceiver = Receiver<WriterMsg>;
using WriterSender = Sender<WriterMsg>;

// The writer loop: writes records, flushes when idle for flush_interval_ms, and ends after a
// Shutdown (drained, flushed, acknowledged) or once every sender is gone (flushed).
void run_writer(WriterReceiver receiver, const LoggerConfig& config);

// Starts run_writer on a thread named "vorn-logger".
std::expected<std::thread, std::error_code> start_writer_thread(WriterReceiver receiver,
                                                                LoggerConfig config);

}  // namespace rovivoz_ided::logger::detail
