#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace vorn_reliability {

struct Exchange {
    std::string received;
    bool closed = false;  // the server ended the connection (rather than the time-out)
};

// What the client does with its sending side once the bytes are out.
enum class SendingSide {
    // Ends it: the server sees the end of input, and closes for that reason if no other.
    shut,
    // Keeps it open, so that a close can only be the server's own decision.
    kept_open,
};

// Sends the bytes on a fresh connection and reads until the server closes the connection or
// the time-out runs out. A server that stops reading early may refuse part of the bytes; what
// it answered still arrives.
Exchange send_and_read_all(const std::filesystem::path& socket_path, const std::string& bytes,
                           SendingSide sending_side = SendingSide::shut,
                           std::chrono::milliseconds timeout = std::chrono::seconds{5});

}  // namespace vorn_reliability
