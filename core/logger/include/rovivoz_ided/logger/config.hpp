#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace rovivoz_ided::logger {

// The home directory ($HOME when set and non-empty, else the passwd entry of the real user,
// else /tmp) followed by vorn/var/logs. Never fails and never touches the disk.
std::filesystem::path default_log_dir();

// Copied whole into the sink and again into the writer thread; nothing can change afterwards.
struct LoggerConfig {
    std::filesystem::path log_dir = default_log_dir();
    // Rate limiting is on only when present and non-zero.
    std::optional<std::uint32_t> rate_limit_per_sec = 100;
    // 0 makes the queue a rendezvous with the writer.
    std::uint64_t channel_capacity = 100000;
    // Idle time after which the writer flushes; 0 counts as 1.
    std::uint64_t flush_interval_ms = 100;
    // Per open file; 0 sends every line straight to the file.
    std::uint64_t write_buffer_bytes = 262144;
    // 0 counts as 1: the writer needs one open file to write anything.
    std::uint64_t max_open_files = 128;
    std::uint64_t max_file_bytes = 268435456;
    // 0 closes a full file without keeping rotated generations.
    std::uint64_t max_rotated_files = 8;
    // The next four count values below 1 as 1.
    std::uint64_t max_rate_sources = 4096;
    std::uint32_t rate_burst = 200;
    std::uint32_t block_after_secs = 3;
    std::uint32_t block_secs = 30;
    bool fsync_on_close = false;
};

}  // namespace rovivoz_ided::logger
