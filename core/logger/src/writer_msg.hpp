#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <variant>

namespace rovivoz_ided::logger::detail {

// A record's file path and line in one buffer, inline when small. Records cross from the
// caller's thread to the writer's; keeping the bytes inline spares each one an allocation on
// one thread and a free on the other.
class WriteMsg {
  public:
    static constexpr std::size_t inline_bytes = 224;

    WriteMsg(std::string_view path, std::string_view line)
        : path_size_(static_cast<std::uint32_t>(path.size())),
          line_size_(static_cast<std::uint32_t>(line.size())) {
        char* bytes = inline_.data();
        if (path.size() + line.size() > inline_bytes) {
            // NOLINTNEXTLINE(modernize-avoid-c-arrays): a block of the record's own size
            heap_ = std::make_unique_for_overwrite<char[]>(path.size() + line.size());
            bytes = heap_.get();
        }
        std::memcpy(bytes, path.data(), path.size());
        std::memcpy(bytes + path.size(), line.data(), line.size());
    }

    WriteMsg(WriteMsg&& other) noexcept
        : path_size_(other.path_size_),
          line_size_(other.line_size_),
          heap_(std::move(other.heap_)) {
        if (!heap_) {
            std::memcpy(inline_.data(), other.inline_.data(), path_size_ + line_size_);
        }
    }
    WriteMsg& operator=(WriteMsg&&) = delete;
    WriteMsg(const WriteMsg&) = delete;
    WriteMsg& operator=(const WriteMsg&) = delete;
    ~WriteMsg() = default;

    std::string_view path() const { return {bytes(), path_size_}; }
    // The complete line, final line feed included.
    std::string_view line() const { return {bytes() + path_size_, line_size_}; }

  private:
    const char* bytes() const { return heap_ ? heap_.get() : inline_.data(); }

    std::uint32_t path_size_;
    std::uint32_t line_size_;
    std::unique_ptr<char[]> heap_;  // NOLINT(modernize-avoid-c-arrays): see the constructor
    std::array<char, inline_bytes> inline_;
};

// Write out every buffer.
struct FlushMsg {};

// Drain the queue, flush, fulfil `ack`, end.
struct ShutdownMsg {
    std::promise<void> ack;
};

// What the sink sends to the writer thread.
using WriterMsg = std::variant<WriteMsg, FlushMsg, ShutdownMsg>;

}  // namespace rovivoz_ided::logger::detail
