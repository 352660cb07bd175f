#pragma once

#include "http/date_cache.hpp"
#include "http/response.hpp"

#include <string>

namespace vorn_browser_ui {

// How the response tells the peer what happens to the connection after it.
enum class ConnectionHeader { none, keep_alive, close };

// Writes the status line and header block of an HTTP/1.1 response into out (cleared first, so
// a reused buffer keeps its capacity): the response's own headers, content-length from the
// body unless the handler set one, the shared date and the connection header.
void write_response_head(std::string& out, const Response& response, DateCache& date,
                         ConnectionHeader connection);

}  // namespace vorn_browser_ui
