#pragma once

#include <string>
#include <string_view>

namespace vorn_fuzz {

// Runs the server's connection handling (protocol detection, the HTTP/1 parser with the
// session's limits, the router, the response writer) on one end of a socket pair: the bytes
// go in at the other end, which then stops sending, and everything the session writes back
// until it ends is returned.
std::string serve_bytes(std::string_view request_bytes);

}  // namespace vorn_fuzz
