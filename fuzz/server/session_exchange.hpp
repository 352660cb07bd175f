#pragma once

#include <string>
#include <string_view>

namespace vorn_fuzz {

// Runs the server's connection handling (protocol detection, the HTTP/1 parser with the
// connection's limits, the router, the response writer) on the bytes, handed over in pieces of
// changing sizes, then the peer's end, and returns everything the connection writes back
// until it ends.
std::string serve_bytes(std::string_view request_bytes);

}  // namespace vorn_fuzz
