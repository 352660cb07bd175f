#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_test {

// One HTTP/1.x response. Header names are kept as they were sent and looked up without regard
// to case; repeated headers keep every value in order.
struct HttpResponse {
    int version = 0;  // 11 for HTTP/1.1
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of a header, if present.
    std::optional<std::string> header(std::string_view name) const;
    // Every value of a header, in order.
    std::vector<std::string> header_values(std::string_view name) const;
};

// A response framed off the front of a byte stream.
struct ResponseFrame {
    HttpResponse response;
    std::size_t head_size = 0;  // the status line and the header lines, the blank line included
    std::size_t size = 0;       // the whole response
};

struct FrameFault {
    // The bytes end inside the response: more of the stream may complete it.
    bool incomplete = false;
    std::string what;
};

// Told the framed head and the bytes that follow it, whether a body follows. Interim (1xx)
// responses never carry one, whatever this says.
using BodyDecision = std::function<bool(const HttpResponse& head, std::string_view after_head)>;

// Frames the first response in the bytes with Beast's response parser. `stream_ended` says that
// no more bytes will come, which completes a body that runs to the end of the stream. Checks
// only what the parser checks: callers that want stricter rules apply them to the frame.
std::expected<ResponseFrame, FrameFault> frame_response(std::string_view bytes,
                                                        const BodyDecision& body_follows,
                                                        bool stream_ended = false);
// The same where the caller knows: answers to HEAD requests carry no body.
std::expected<ResponseFrame, FrameFault> frame_response(std::string_view bytes, bool body_follows,
                                                        bool stream_ended = false);

}  // namespace vorn_test
