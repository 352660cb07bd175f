#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "open_file.hpp"
#include "rovivoz_ided/logger/config.hpp"

namespace rovivoz_ided::logger::detail {

// Everything the writer thread owns: its configuration and the open files, with the most
// recently written path at the front of `lru`. Used by that thread alone, so it has no locks.
class WriterState {
  public:
    explicit WriterState(LoggerConfig config);

    // Appends one line, opening (and evicting), then rotating when the file is full.
    std::expected<void, std::error_code> write_record(const std::filesystem::path& path,
                                                      std::string_view line);
    void touch(const std::filesystem::path& path);
    void flush_all();
    void fsync_all();

    std::size_t open_file_count() const { return files_.size(); }
    bool is_open(const std::filesystem::path& path) const { return files_.contains(path); }

  private:
    struct PathHash {
        std::size_t operator()(const std::filesystem::path& path) const {
            return std::hash<std::string>{}(path.native());
        }
    };
    struct PathEqual {
        bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
            return a.native() == b.native();
        }
    };
    using Files = std::unordered_map<std::filesystem::path, OpenFile, PathHash, PathEqual>;

    std::expected<Files::iterator, std::error_code> open_record_file(
        const std::filesystem::path& path);
    void close_least_recent_beyond_limit();
    std::expected<void, std::error_code> rotate(Files::iterator file);
    void forget(const std::filesystem::path& path);

    LoggerConfig config_;
    std::size_t max_open_files_;
    std::deque<std::filesystem::path> lru_;
    Files files_;
};

}  // namespace rovivoz_ided::logger::detail
