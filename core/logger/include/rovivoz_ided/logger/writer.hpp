#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <variant>

namespace rovivoz_ided::logger {

// Append `line` (ending in LF) to `path`. The path is shared with the sink's path cache, so
// queuing a record does not copy it.
struct WriteMsg {
    std::shared_ptr<const std::filesystem::path> path;
    std::string line;
};

// Write out every buffer.
struct FlushMsg {};

// Drain the queue, flush, fulfil `ack`, end.
struct ShutdownMsg {
    std::promise<void> ack;
};

// What the sink sends to the writer thread.
using WriterMsg = std::variant<WriteMsg, FlushMsg, ShutdownMsg>;

// `path` with "." and `n` appended to its last component: 05-14.log, 3 -> 05-14.log.3.
std::filesystem::path rotated_path(const std::filesystem::path& path, std::uint64_t n);

}  // namespace rovivoz_ided::logger
