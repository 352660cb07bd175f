/*
 * Builds an HttpRequest from the callbacks of Beast's parser and enforces the server's own limits
 * on the way. The start line and header fields are stored in the request, then the transfer
 * codings are checked once the header is complete. Body bytes are only counted, and trailer fields
 * are measured but not stored. A callback refuses a request by setting the error code.
 */
#include "http/request_parser.hpp"

#include "http/transfer_coding.hpp"

#include <boost/beast/http/error.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {

namespace {

namespace http = boost::beast::http;

class RequestErrorCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "vorn_browser_ui.request"; }
    std::string message(int value) const override {
        switch (static_cast<RequestError>(value)) {
            case RequestError::too_many_fields:
                return "too many header fields";
            case RequestError::trailer_too_large:
                return "trailer section too large";
            case RequestError::bad_transfer_encoding:
                return "bad Transfer-Encoding";
            case RequestError::unsupported_transfer_coding:
                return "unsupported transfer coding";
        }
        return "request error";
    }
};

// Bytes a field takes on the wire besides its name and value: ": " and CRLF.
constexpr std::size_t field_framing_bytes = 4;

}  // namespace

boost::system::error_code make_error_code(RequestError error) {
    // An error_code keeps a pointer to its category, so the category has to live as long as the
    // process.
    static const RequestErrorCategory category;
    return {static_cast<int>(error), category};
}

// The header fields allocate from fields_memory, which must therefore outlive the request that
// holds them.
RequestParser::RequestParser(std::pmr::memory_resource* fields_memory)
    : request_{HttpRequest::header_type{RequestFields::allocator_type{fields_memory}}} {
    header_limit(RequestLimits::max_head_bytes);
    body_limit(RequestLimits::max_body_bytes);
}

void RequestParser::on_request_impl(Verb method, StringView method_text, StringView target,
                                    int version, ErrorCode& ec) {
    try {
        // Beast's method setter throws on Verb::unknown, so an unrecognised method is stored by
        // its text instead.
        if (method == Verb::unknown) {
            request_.method_string(method_text);
        } else {
            request_.method(method);
        }
        request_.target(target);
        request_.version(version);
    } catch (const std::exception&) {
        ec = http::error::header_limit;
    }
}

void RequestParser::on_response_impl(int, StringView, int, ErrorCode& ec) {
    ec = http::error::bad_version;
}

void RequestParser::on_field_impl(Field name, StringView name_text, StringView value,
                                  ErrorCode& ec) {
    // Fields that arrive after the header is done belong to the trailer of a chunked body.
    if (is_header_done()) {
        count_trailer_field(name_text, value, ec);
        return;
    }
    // Counted before it is stored, so the first field beyond the limit is refused without taking
    // memory.
    if (++header_fields_ > RequestLimits::max_header_fields) {
        ec = RequestError::too_many_fields;
        return;
    }
    try {
        request_.insert(name, name_text, value);
    } catch (const std::exception&) {
        ec = http::error::header_limit;
    }
}

void RequestParser::count_trailer_field(StringView name_text, StringView value, ErrorCode& ec) {
    // A trailer field "X-A: 1" counts as 3 + 1 + 4 = 8 bytes.
    trailer_bytes_ += name_text.size() + value.size() + field_framing_bytes;
    if (++trailer_fields_ > RequestLimits::max_trailer_fields ||
        trailer_bytes_ > RequestLimits::max_trailer_bytes) {
        ec = RequestError::trailer_too_large;
    }
}

void RequestParser::on_header_impl(ErrorCode& ec) {
    auto codings = request_.equal_range(Field::transfer_encoding);
    if (codings.first == codings.second) {
        return;
    }
    // Beast writes HTTP/1.1 as 11, so a Transfer-Encoding in an HTTP/1.0 request is refused
    // whatever its value.
    if (request_.version() < 11) {
        ec = RequestError::bad_transfer_encoding;
        return;
    }
    std::vector<std::string_view> values;
    // The header may be repeated, so the values of all its lines are gathered in order and
    // classified together.
    for (auto line = codings.first; line != codings.second; ++line) {
        values.emplace_back(line->value());
    }
    switch (classify_transfer_codings(values)) {
        case TransferCodings::chunked:
            return;
        case TransferCodings::malformed:
            ec = RequestError::bad_transfer_encoding;
            return;
        case TransferCodings::unsupported:
            ec = RequestError::unsupported_transfer_coding;
            return;
    }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) {
    request_.body() = 0;
}

std::size_t RequestParser::on_body_impl(StringView body, ErrorCode&) {
    request_.body() += body.size();
    // Returning the full size tells the parser that all of these bytes are consumed.
    return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, StringView, ErrorCode&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, StringView body, ErrorCode&) {
    // Adds up the chunks' data without their framing: chunks of 5 and 3 bytes make a body of 8.
    request_.body() += body.size();
    return body.size();
}

void RequestParser::on_finish_impl(ErrorCode&) {}

}  // namespace vorn_browser_ui
