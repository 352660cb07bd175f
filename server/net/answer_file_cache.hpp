#pragma once

#include "http/response.hpp"
#include "io/answer_file.hpp"
#include "net/http_connection.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace vorn_browser_ui {

// One worker's answers of middle size kept whole in memory files (AnswerFile), so that the
// connections answering the same request send them with sendfile instead of copying the body
// into the socket: the page for a prefix and the smaller scripts, asked for again and again with
// the same head until the Date moves on. Below min_body_bytes the copy is cheaper than the file;
// sealed bodies (the large files) go through pipes instead (SplicedAnswer), which measured
// faster for them.
//
// An answer is found by its head and by its body's identity: the entry keeps a copy of the body,
// so a lasting body's bytes cannot move or change while the entry holds them. The cache is
// bounded in entries, in files made per second, so that requests whose heads never repeat cost
// at most a few files each second, not one each, and in bytes: an entry holds its answer twice
// (the file, and the copies of head and body), all entries together at most max_held_bytes,
// the least recently used going first. An answer whose entry would hold more than
// max_entry_bytes goes the ordinary way, so that one huge answer (the page for a very long
// prefix) does not push out the page and scripts that every client asks for. Not thread-safe:
// one per worker.
class AnswerFileCache {
  public:
    static constexpr std::size_t min_body_bytes = 8 * 1024;
    static constexpr std::size_t capacity = 16;
    static constexpr std::size_t max_files_per_second = 32;
    static constexpr std::size_t max_held_bytes = 8 * 1024 * 1024;
    static constexpr std::size_t max_entry_bytes = max_held_bytes / 4;
    static_assert(max_entry_bytes <= max_held_bytes, "an entry must fit the bound");

    enum class Outcome {
        sent,       // the whole answer is out
        sent_part,  // the socket took part of it or none: send the rest the ordinary way
        not_taken,  // not an answer for a file: send it the ordinary way
    };

    AnswerFileCache();

    // Sends the connection's fresh answer from a file, as far as the socket takes it now, and
    // tells the connection what went. An error is the connection's end.
    std::expected<Outcome, std::error_code> send(int socket_fd, HttpConnection& http);

  private:
    struct Entry {
        std::string head;
        Body body;
        AnswerFile file;
        std::uint64_t last_use = 0;

        std::size_t held_bytes() const { return 2 * file.size(); }
    };

    bool takes(const PendingOutput& output) const;
    const AnswerFile* file_for(const PendingOutput& output);
    Entry* find(const PendingOutput& output);
    bool may_make_file();
    std::optional<Entry>& room_for(std::size_t bytes);

    std::array<std::optional<Entry>, capacity> entries_;
    std::size_t held_bytes_ = 0;
    std::uint64_t clock_ = 0;
    std::chrono::steady_clock::time_point second_start_{};
    std::size_t files_this_second_ = 0;
    // sendfile was refused here once (or SIGPIPE is not ignored): it will be again.
    bool refused_ = false;
};

}  // namespace vorn_browser_ui
