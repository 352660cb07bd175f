/*
 * Works out from the sent count which bytes remain, as pointers into head and body that hold only
 * while both stay unchanged.
 */
#include "net/pending_output.hpp"

#include <string_view>

namespace vorn_browser_ui {

std::size_t PendingOutput::unsent_pieces(std::array<iovec, 2>& pieces) const {
    std::size_t count = 0;
    if (sent < head.size()) {
        pieces[count++] = iovec{const_cast<char*>(head.data() + sent), head.size() - sent};
    }
    // With a 100-byte head and 130 bytes sent, the body resumes at offset 30.
    std::string_view rest = body.view().substr(sent > head.size() ? sent - head.size() : 0);
    if (!rest.empty()) {
        pieces[count++] = iovec{const_cast<char*>(rest.data()), rest.size()};
    }
    return count;
}

}  // namespace vorn_browser_ui
