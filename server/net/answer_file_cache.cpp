/*
 * Sends a fresh answer from a memory file shared by equal answers, or leaves it to the ordinary
 * path. send() filters the answer, file_for() finds its entry or makes one within the limits on
 * size, files per second and bytes held, and what the socket took is reported to the connection.
 */
#include "net/answer_file_cache.hpp"

#include "io/pipe_pool.hpp"

#include <algorithm>
#include <limits>

namespace vorn_browser_ui {

AnswerFileCache::AnswerFileCache() : refused_{!sigpipe_ignored()} {}

std::expected<AnswerFileCache::Outcome, std::error_code> AnswerFileCache::send(
    int socket_fd, HttpConnection& http) {
    const PendingOutput& output = http.output();
    if (!takes(output)) {
        return Outcome::not_taken;
    }
    const AnswerFile* file = file_for(output);
    if (file == nullptr) {
        return Outcome::not_taken;
    }
    auto sent = file->send_from(socket_fd, 0);
    if (!sent) {
        if (!is_refusal(sent.error())) {
            return std::unexpected{sent.error()};
        }
        // Lasts as long as the cache: takes() then turns every answer away before a file is looked
        // up or made.
        refused_ = true;
        return Outcome::not_taken;
    }
    bool whole = *sent == file->size();
    if (*sent != 0) {
        http.written(*sent);
    }
    return whole ? Outcome::sent : Outcome::sent_part;
}

bool AnswerFileCache::takes(const PendingOutput& output) const {
    // Sending starts at offset 0 of the file, so an answer already partly out cannot be taken.
    return !refused_ && output.sent == 0 && output.body.size() >= min_body_bytes &&
           output.body.is_lasting() && !output.body.is_sealed();
}

const AnswerFile* AnswerFileCache::file_for(const PendingOutput& output) {
    if (Entry* hit = find(output)) {
        hit->last_use = ++clock_;
        return &hit->file;
    }
    const std::size_t bytes = 2 * output.size();
    // Size is checked first, so an oversized answer uses up none of the second's files: 1.5 MiB
    // counts as 3 MiB, over the 2 MiB limit.
    if (bytes > max_entry_bytes || !may_make_file()) {
        return nullptr;
    }
    auto file = AnswerFile::write(output.head, output.body.view());
    if (!file) {
        return nullptr;  // out of descriptors or memory: this answer goes the ordinary way
    }
    // Entries are evicted only once the new file exists, so a failed write costs none of them.
    std::optional<Entry>& slot = room_for(bytes);
    slot.emplace(Entry{output.head, output.body, std::move(*file), ++clock_});
    held_bytes_ += bytes;
    return &slot->file;
}

AnswerFileCache::Entry* AnswerFileCache::find(const PendingOutput& output) {
    std::string_view body = output.body.view();
    for (std::optional<Entry>& entry : entries_) {
        if (entry && entry->body.view().data() == body.data() &&
            entry->body.size() == body.size() && entry->head == output.head) {
            return &*entry;
        }
    }
    return nullptr;
}

bool AnswerFileCache::may_make_file() {
    auto now = std::chrono::steady_clock::now();
    if (now - second_start_ >= std::chrono::seconds{1}) {
        second_start_ = now;
        files_this_second_ = 0;
    }
    if (files_this_second_ == max_files_per_second) {
        return false;
    }
    // Counted before the write, so failed attempts use up the limit too.
    ++files_this_second_;
    return true;
}

// An empty slot, once the least recently used entries have made room for this many bytes.
std::optional<AnswerFileCache::Entry>& AnswerFileCache::room_for(std::size_t bytes) {
    for (;;) {
        auto empty = std::ranges::find_if(entries_, [](const auto& entry) { return !entry; });
        if (empty != entries_.end() && held_bytes_ + bytes <= max_held_bytes) {
            return *empty;
        }
        // Empty slots rank last, so an occupied one is picked if there is any. With 7 MiB held and
        // 2 MiB coming, entries go until at most 6 MiB remain.
        auto oldest = std::ranges::min_element(entries_, {}, [](const auto& entry) {
            return entry ? entry->last_use : std::numeric_limits<std::uint64_t>::max();
        });
        if (!oldest->has_value()) {
            return *oldest;  // nothing is kept: every slot is free
        }
        held_bytes_ -= oldest->value().held_bytes();
        oldest->reset();
    }
}

}  // namespace vorn_browser_ui
