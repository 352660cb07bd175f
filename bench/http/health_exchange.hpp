#pragma once

#include <expected>
#include <string>

namespace vorn_bench {

// Sends "GET /health" on a connected stream socket and reads its whole answer: the head and
// then exactly Content-Length body bytes, so that the connection is left idle with nothing
// unread on either side. Fails on a status other than 200, an answer without Content-Length
// or with a head over 16 KiB, and a connection closed before the answer is complete.
std::expected<void, std::string> exchange_health(int fd);

}  // namespace vorn_bench
