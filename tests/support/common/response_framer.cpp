/*
 * Cuts one HTTP response off the front of a run of bytes and tells how many bytes it takes up.
 * Beast's parser reads the head first; the caller's decision then says whether a body follows, and
 * parse_body reads it if so. Faults come back as values, with a flag that separates bytes that
 * merely end too soon from bytes that are wrong.
 */
#include "response_framer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vorn_test {

namespace {

namespace http = boost::beast::http;
using Parser = http::response_parser<http::string_body>;

// The flag is false here and true in cut_short, so a caller can tell whether the trouble was
// missing bytes.
FrameFault malformed(const std::string& where, const boost::beast::error_code& error) {
    return {false, "malformed response " + where + ": " + error.message()};
}

FrameFault cut_short(std::string what) {
    return {true, std::move(what)};
}

// Copies the head and leaves the body empty. Beast writes the version as a number, 11 for
// HTTP/1.1. A repeated field gets an entry for each occurrence, which header_values depends on.
HttpResponse head_of(const Parser::value_type& message) {
    HttpResponse head;
    head.version = static_cast<int>(message.version());
    head.status = static_cast<int>(message.result_int());
    head.reason = message.reason();
    for (const auto& field : message) {
        head.headers.emplace_back(field.name_string(), field.value());
    }
    return head;
}

// Feeds the parser the bytes from `offset` on until the message is done, or the bytes run out.
std::expected<std::size_t, FrameFault> parse_body(Parser& parser, std::string_view bytes,
                                                  std::size_t offset, bool stream_ended) {
    // Kept so that the message below can count from the start of the body.
    const std::size_t head_size = offset;
    while (!parser.is_done() && offset < bytes.size()) {
        boost::beast::error_code error;
        offset += parser.put(boost::asio::buffer(bytes.substr(offset)), error);
        if (error && error != http::error::need_more) {
            return std::unexpected{malformed("body", error)};
        }
    }
    // A body with neither a length nor chunks ends with the stream, and put_eof accepts that. For
    // a body short of its content-length it sets an error, and control falls through to the report
    // below.
    if (!parser.is_done() && stream_ended) {
        boost::beast::error_code error;
        parser.put_eof(error);
        if (!error) {
            return offset;
        }
    }
    if (!parser.is_done()) {
        std::string what =
            "the bytes end after " + std::to_string(offset - head_size) + " bytes of the body";
        // With 4 bytes received of 10, the text reads "the bytes end after 4 bytes of the body,
        // content-length 10".
        if (auto length = parser.content_length()) {
            what += ", content-length " + std::to_string(*length);
        }
        return std::unexpected{cut_short(std::move(what))};
    }
    return offset;
}

}  // namespace

// Ignores the case of the name and gives the first match; header_values gives them all.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (boost::beast::iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (boost::beast::iequals(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

std::expected<ResponseFrame, FrameFault> frame_response(std::string_view bytes,
                                                        const BodyDecision& body_follows,
                                                        bool stream_ended) {
    Parser parser;
    // Not eager: the first put stops after the head, so that the body can be decided on.
    parser.eager(false);
    // Lifts Beast's default limit, which would turn a large body into an error.
    parser.body_limit(boost::none);
    boost::beast::error_code error;
    const std::size_t head_size = parser.put(boost::asio::buffer(bytes), error);
    if (error == http::error::need_more) {
        return std::unexpected{cut_short("the bytes end inside a response head")};
    }
    if (error) {
        return std::unexpected{malformed("head", error)};
    }
    // Starts as a head without a body, which is the right result if the next check returns early.
    ResponseFrame frame{head_of(parser.get()), head_size, head_size};
    // The head alone cannot settle this: an answer to HEAD may carry a content-length and yet have
    // no body.
    if (parser.is_done() || !body_follows(frame.response, bytes.substr(head_size))) {
        return frame;
    }
    auto size = parse_body(parser, bytes, head_size, stream_ended);
    if (!size) {
        return std::unexpected{std::move(size.error())};
    }
    // Counted from the start of the bytes, head included, so a following response would begin at
    // this offset.
    frame.size = *size;
    frame.response.body = std::move(parser.get().body());
    return frame;
}

// For callers who know beforehand whether a body follows; the head is then not consulted.
std::expected<ResponseFrame, FrameFault> frame_response(std::string_view bytes, bool body_follows,
                                                        bool stream_ended) {
    return frame_response(
        bytes, [body_follows](const HttpResponse&, std::string_view) { return body_follows; },
        stream_ended);
}

}  // namespace vorn_test
