#pragma once

#include <span>
#include <string_view>

namespace vorn_browser_ui {

// What a request's Transfer-Encoding says about its body.
enum class TransferCodings {
    // The list ends in chunked, applied once, and names nothing else: the body is framed by
    // its chunks.
    chunked,
    // The body's length cannot be told from the list: it is empty, malformed, names chunked
    // more than once, or does not end in chunked. The request must be refused and the
    // connection closed, or its body would be read as the next request.
    malformed,
    // A well-formed list ending in chunked that also names a coding this server does not
    // decode (gzip, for instance).
    unsupported,
};

// Classifies the Transfer-Encoding field values of one request, in the order received.
TransferCodings classify_transfer_codings(std::span<const std::string_view> field_values);

}  // namespace vorn_browser_ui
