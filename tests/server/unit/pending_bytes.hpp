#pragma once

#include "net/http_connection.hpp"

#include <sys/uio.h>

#include <array>
#include <string>

namespace vorn_browser_ui {

// The bytes the connection has still to write of its pending answer.
inline std::string pending_bytes(HttpConnection& http) {
    std::array<iovec, 2> pieces{};
    std::size_t count = http.output().unsent_pieces(pieces);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    }
    return bytes;
}

}  // namespace vorn_browser_ui
