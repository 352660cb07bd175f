#pragma once

#include "http/request.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory_resource>

namespace vorn_browser_ui {

// Limits on what one client can make the server hold.
struct RequestLimits {
    static constexpr std::size_t max_head_bytes = 64 * 1024;
    static constexpr std::size_t max_header_fields = 100;
    static constexpr std::uint64_t max_body_bytes = 1024 * 1024;
    // A chunked body's trailer section is held to the head's limits.
    static constexpr std::size_t max_trailer_bytes = max_head_bytes;
    static constexpr std::size_t max_trailer_fields = max_header_fields;
    // The whole head, or the whole trailer section, must fit in the read buffer while it is
    // parsed.
    static constexpr std::size_t max_read_buffer = max_head_bytes + 16 * 1024;
};

// Why the parser refused a request, beyond Beast's own reasons.
enum class RequestError {
    too_many_fields = 1,
    trailer_too_large,
    // A Transfer-Encoding that leaves the body's length unknown (the last coding is not
    // chunked, chunked twice, a malformed list) or that comes with HTTP/1.0.
    bad_transfer_encoding,
    // A well-formed list of codings that names one this server does not decode.
    unsupported_transfer_coding,
};

boost::system::error_code make_error_code(RequestError error);

// The HTTP/1 request parser of every connection: Beast's wire-format parser with the server's
// limits, building the request head and dropping the body.
//
// Only the head's fields end up in the request: a chunked body's trailer fields are counted
// against the limits and then dropped, so nothing a client sends after the head can change
// routing, the prefix, CORS or whether the connection stays open. No callback throws: every
// failure, including running out of memory for a field, becomes an error code, because the
// callbacks run inside Asio's read operations, where an exception would escape the connection.
class RequestParser final : public boost::beast::http::basic_parser<true> {
  public:
    // The request's header fields are allocated from fields_memory, which must outlive the
    // parser.
    explicit RequestParser(
        std::pmr::memory_resource* fields_memory = std::pmr::get_default_resource());

    const HttpRequest& get() const { return request_; }

  private:
    using ErrorCode = boost::beast::error_code;
    using StringView = boost::beast::string_view;
    using Field = boost::beast::http::field;
    using Verb = boost::beast::http::verb;

    void on_request_impl(Verb method, StringView method_text, StringView target, int version,
                         ErrorCode& ec) override;
    void on_response_impl(int, StringView, int, ErrorCode& ec) override;
    void on_field_impl(Field name, StringView name_text, StringView value, ErrorCode& ec) override;
    void on_header_impl(ErrorCode& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                           ErrorCode& ec) override;
    std::size_t on_body_impl(StringView body, ErrorCode& ec) override;
    void on_chunk_header_impl(std::uint64_t size, StringView extensions, ErrorCode& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t remain, StringView body, ErrorCode& ec) override;
    void on_finish_impl(ErrorCode& ec) override;

    void count_trailer_field(StringView name_text, StringView value, ErrorCode& ec);

    HttpRequest request_;
    std::size_t header_fields_ = 0;
    std::size_t trailer_fields_ = 0;
    std::size_t trailer_bytes_ = 0;
};

}  // namespace vorn_browser_ui

template <>
struct boost::system::is_error_code_enum<vorn_browser_ui::RequestError> : std::true_type {};
