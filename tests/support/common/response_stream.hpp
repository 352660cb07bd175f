#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_test {

// One response of a checked stream, as it was framed on the wire.
struct StreamedResponse {
    int status = 0;
    std::size_t content_length = 0;
    bool closes = false;  // carried "connection: close"
};

// Whether the final responses carry their bodies: answers to HEAD requests do not.
enum class Bodies {
    present,
    omitted,
    // Requests of both kinds: a body is taken as absent when a status line or the end of the
    // stream follows the head at once (no body of this server starts with "HTTP/1.1 ").
    either,
};

// The outcome of checking everything a server wrote on one connection.
struct StreamCheck {
    std::vector<StreamedResponse> responses;
    std::string fault;  // empty when every byte belongs to a well-formed response

    bool ok() const { return fault.empty(); }
};

// Frames the bytes into HTTP/1.1 responses and checks each one more strictly than HTTP asks,
// as this server writes them: the status line "HTTP/1.1 <3 digits> <reason>" and header lines
// "name: value" exactly so, with token names and printable values; for every final response
// exactly one content-length and one date and no transfer-encoding, followed by exactly that
// many body bytes. Interim (1xx) responses carry no length. Nothing may follow a response that
// announced "connection: close", and the stream may not end inside a response.
StreamCheck check_response_stream(std::string_view bytes, Bodies bodies = Bodies::present);

}  // namespace vorn_test
