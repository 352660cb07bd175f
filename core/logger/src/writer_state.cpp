#include "writer_state.hpp"

#include <algorithm>
#include <utility>

#include "rotation.hpp"

namespace rovivoz_ided::logger::detail {

WriterState::WriterState(LoggerConfig config)
    : config_(std::move(config)),
      max_open_files_(
          static_cast<std::size_t>(std::max<std::uint64_t>(config_.max_open_files, 1))) {}

std::expected<void, std::error_code> WriterState::write_record(const std::filesystem::path& path,
                                                               std::string_view line) {
    auto file = files_.find(path);
    if (file != files_.end()) {
        touch(path);
    } else {
        auto opened = open_record_file(path);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        file = *opened;
    }
    if (auto appended = file->second.append(line); !appended) {
        return appended;
    }
    if (file->second.size() >= config_.max_file_bytes) {
        return rotate(file);
    }
    return {};
}

void WriterState::touch(const std::filesystem::path& path) {
    // The common case: the same file as the previous record.
    if (!lru_.empty() && lru_.front().native() == path.native()) {
        return;
    }
    forget(path);
    lru_.push_front(path);
}

void WriterState::flush_all() {
    for (auto& [path, file] : files_) {
        (void)file.write_out();
    }
}

void WriterState::fsync_all() {
    for (auto& [path, file] : files_) {
        file.sync();
    }
}

std::expected<WriterState::Files::iterator, std::error_code> WriterState::open_record_file(
    const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return std::unexpected(error);
    }
    auto opened = OpenFile::open_append(path, static_cast<std::size_t>(config_.write_buffer_bytes));
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const auto inserted = files_.emplace(path, std::move(*opened)).first;
    touch(path);
    close_least_recent_beyond_limit();
    return inserted;
}

void WriterState::close_least_recent_beyond_limit() {
    while (files_.size() > max_open_files_) {
        const std::filesystem::path oldest = std::move(lru_.back());
        lru_.pop_back();
        files_.erase(oldest);
    }
}

std::expected<void, std::error_code> WriterState::rotate(Files::iterator file) {
    const std::filesystem::path path = file->first;
    files_.erase(file);
    forget(path);
    return rotate_generations(path, config_.max_rotated_files);
}

void WriterState::forget(const std::filesystem::path& path) {
    const auto found = std::find_if(lru_.begin(), lru_.end(), [&](const auto& entry) {
        return entry.native() == path.native();
    });
    if (found != lru_.end()) {
        lru_.erase(found);
    }
}

}  // namespace rovivoz_ided::logger::detail
