#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorn_browser_ui {

// Copies of response heads in memory that is never written again where a head lies, so that a
// head may go into a pipe by reference (vmsplice) in the same call as its sealed body, instead of
// being copied into the pipe by a call of its own. Heads are appended to one anonymous mapping;
// a full mapping is unmapped and a new one made. Pages that a pipe or a socket still refers to
// outlive the unmapping, unchanged, until the kernel lets go of them; bytes written later into
// the same page lie beside the heads already handed out, never over them. Not thread-safe: one
// per worker.
class HeadArena {
  public:
    static constexpr std::size_t region_bytes = 64 * 1024;

    HeadArena() = default;
    HeadArena(HeadArena&& other) noexcept;
    HeadArena& operator=(HeadArena&& other) noexcept;
    HeadArena(const HeadArena&) = delete;
    HeadArena& operator=(const HeadArena&) = delete;
    ~HeadArena();

    // A copy of the head that nothing will write over, or nullopt when the head is larger than a
    // region or no memory can be mapped (the head is then copied into the pipe as before).
    std::optional<std::string_view> keep(std::string_view head);

  private:
    bool map_fresh_region();
    void unmap() noexcept;

    char* region_ = nullptr;
    std::size_t used_ = 0;
};

}  // namespace vorn_browser_ui
