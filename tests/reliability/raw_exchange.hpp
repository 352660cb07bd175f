#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace vorn_reliability {

struct Exchange {
    std::string received;
    bool closed = false;  // the server ended the connection (rather than the time-out)
};

// Sends the bytes on a fresh connection, ends the sending side and reads until the server
// closes the connection. A server that stops reading early may refuse part of the bytes; what
// it answered still arrives.
Exchange send_and_read_all(const std::filesystem::path& socket_path, const std::string& bytes,
                           std::chrono::milliseconds timeout = std::chrono::seconds{5});

}  // namespace vorn_reliability
