#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "open_file.hpp"
#include "rovivoz_ided/logger/config.hpp"

namespace rovivoz_ided::logger::detail {

// Everything the writer thread owns: its configuration and the open files, with the most
// recently written path at the front of `lru`. Used by that thread alone, so it has no locks.
class WriterState {
  public:
    explicit WriterState(LoggerConfig config);

    // Appends one line, opening (and evicting), then rotating when the file is full.
    std::expected<void, std::error_code> write_record(std::string_view path, std::string_view line);
    std::expected<void, std::error_code> write_record(const std::filesystem::path& path,
                                                      std::string_view line) {
        return write_record(std::string_view(path.native()), line);
    }
    void touch(std::string_view path);
    // Files stay open whatever happens; the last failure, if any, says why a write-out failed
    // (its lines stay buffered for the next one).
    std::optional<std::error_code> flush_all();
    void fsync_all();
    void close_all();
    // Lines lost because files could not be written out when they were closed (a file is
    // closed when evicted, rotated or at the end).
    struct CloseFailure {
        // Why the last of them failed.
        std::error_code error;
        std::size_t lost_records = 0;
    };
    // The losses since the previous call; nullopt when there were none.
    std::optional<CloseFailure> take_close_failure() { return std::exchange(close_failure_, {}); }

    std::size_t open_file_count() const { return files_.size(); }
    bool is_open(const std::filesystem::path& path) const {
        return files_.find(std::string_view(path.native())) != files_.end();
    }

  private:
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const {
            return std::hash<std::string_view>{}(path);
        }
    };
    // Keyed by the path's bytes, so that a record's path is looked up without building one.
    using Files = std::unordered_map<std::string, OpenFile, PathHash, std::equal_to<>>;

    std::expected<Files::iterator, std::error_code> find_or_open(std::string_view path);
    std::expected<Files::iterator, std::error_code> open_record_file(std::string_view path);
    void close_least_recent_beyond_limit();
    std::expected<void, std::error_code> rotate(Files::iterator file);
    void close_file(Files::iterator file);
    void forget(std::string_view path);

    LoggerConfig config_;
    std::size_t max_open_files_;
    std::deque<std::string> lru_;
    Files files_;
    // The file of the previous record, the likeliest one for the next; end() when unknown.
    Files::iterator last_ = files_.end();
    std::optional<CloseFailure> close_failure_;
};

}  // namespace rovivoz_ided::logger::detail
