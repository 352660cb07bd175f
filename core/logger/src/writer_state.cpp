/*
 * Appends lines to a bounded set of open files, opening them on demand, closing the least recently
 * used and rotating full ones. The map and the recency list must hold the same paths, and the
 * cached iterator to the last file is reset whenever a file is closed. Losses on closing are
 * collected until the caller takes them.
 */
#include "writer_state.hpp"

#include <algorithm>
#include <utility>

#include "rotation.hpp"

namespace rovivoz_ided::logger::detail {

// At least one file must be allowed: with 0, open_record_file would evict the file it had just
// opened and return a dead iterator.
WriterState::WriterState(LoggerConfig config)
    : config_(std::move(config)),
      max_open_files_(
          static_cast<std::size_t>(std::max<std::uint64_t>(config_.max_open_files, 1))) {}

std::expected<void, std::error_code> WriterState::write_record(std::string_view path,
                                                               std::string_view line) {
    auto file = find_or_open(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto appended = (*file)->second.append(line); !appended) {
        return appended;
    }
    // Checked after the append, so a file may pass the limit by part of its last line: with a
    // limit of 1000, 990 bytes plus a line of 50 gives 1040, then rotates.
    if ((*file)->second.size() >= config_.max_file_bytes) {
        return rotate(*file);
    }
    return {};
}

void WriterState::touch(std::string_view path) {
    // The common case: the same file as the previous record.
    if (!lru_.empty() && lru_.front() == path) {
        return;
    }
    forget(path);
    lru_.emplace_front(path);
}

std::optional<std::error_code> WriterState::flush_all() {
    std::optional<std::error_code> failure;
    for (auto& [path, file] : files_) {
        if (auto written = file.write_out(); !written) {
            failure = written.error();
        }
    }
    return failure;
}

void WriterState::fsync_all() {
    for (auto& [path, file] : files_) {
        file.sync();
    }
}

void WriterState::close_all() {
    while (!files_.empty()) {
        close_file(files_.begin());
    }
    lru_.clear();
}

std::expected<WriterState::Files::iterator, std::error_code> WriterState::find_or_open(
    std::string_view path) {
    // No touch needed: this path went to the front of the list when last_ was set.
    if (last_ != files_.end() && last_->first == path) {
        return last_;
    }
    auto file = files_.find(path);
    if (file != files_.end()) {
        touch(path);
    } else {
        auto opened = open_record_file(path);
        if (!opened) {
            return opened;
        }
        file = *opened;
    }
    last_ = file;
    return file;
}

std::expected<WriterState::Files::iterator, std::error_code> WriterState::open_record_file(
    std::string_view path) {
    auto opened = OpenFile::open_append(std::filesystem::path(path),
                                        static_cast<std::size_t>(config_.write_buffer_bytes));
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const auto inserted = files_.emplace(std::string(path), std::move(*opened)).first;
    // Touching first keeps the new file from being the one evicted, so `inserted` stays valid;
    // erasing other map elements does not disturb it.
    touch(path);
    close_least_recent_beyond_limit();
    return inserted;
}

void WriterState::close_least_recent_beyond_limit() {
    while (files_.size() > max_open_files_) {
        const std::string oldest = std::move(lru_.back());
        lru_.pop_back();
        close_file(files_.find(oldest));
    }
}

std::expected<void, std::error_code> WriterState::rotate(Files::iterator file) {
    // A copy, because close_file erases the element that owns the name.
    const std::filesystem::path path(file->first);
    forget(file->first);
    close_file(file);
    return rotate_generations(path, config_.max_rotated_files);
}

void WriterState::close_file(Files::iterator file) {
    // Read before close, to know how many lines are lost if it fails.
    const std::size_t lines = file->second.buffered_lines();
    if (auto closed = file->second.close(); !closed) {
        const std::size_t lost_before = close_failure_ ? close_failure_->lost_records : 0;
        // Keeps the newest error but adds up the losses: 3 lines lost earlier and 2 now give 5.
        close_failure_ = CloseFailure{closed.error(), lost_before + lines};
    }
    files_.erase(file);
    last_ = files_.end();
}

void WriterState::forget(std::string_view path) {
    const auto found = std::find(lru_.begin(), lru_.end(), path);
    if (found != lru_.end()) {
        lru_.erase(found);
    }
}

}  // namespace rovivoz_ided::logger::detail
