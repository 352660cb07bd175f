#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_loadgen {

// Frames HTTP/1.x responses in a byte stream that arrives in arbitrary chunks: the status line,
// the header fields, then exactly Content-Length body bytes. Only the current head line is
// buffered; body bytes are counted and skipped, so a large file costs no copy. Anything that
// this framing cannot delimit (no Content-Length, chunked coding, a malformed head) is an error.
class ResponseParser {
  public:
    enum class Result { NeedMore, Complete, Error };

    struct Response {
        int status = 0;
        std::uint64_t body_bytes = 0;
        bool close = false;  // the server announced "connection: close"
    };

    // `bodiless`: the requests are HEAD, so answers carry no body whatever their length says.
    explicit ResponseParser(bool bodiless = false) : bodiless_{bodiless} {}

    // Takes bytes from the front of `data`, at most up to the end of one response, and reports
    // how many it took in `consumed`. After Complete, response() holds the answer and the
    // parser is ready for the next one; after Error, error() says why and the stream is lost.
    Result feed(std::string_view data, std::size_t& consumed);

    const Response& response() const { return response_; }
    const std::string& error() const { return error_; }

  private:
    enum class State { StatusLine, Headers, Body };

    Result take_line(std::string_view line);
    Result parse_status_line(std::string_view line);
    Result parse_header(std::string_view line);
    Result end_of_head();
    Result fail(std::string message);
    void start_next();

    bool bodiless_;
    State state_ = State::StatusLine;
    std::string line_;  // a head line split across chunks
    std::size_t head_bytes_ = 0;
    bool has_length_ = false;
    std::uint64_t remaining_ = 0;
    Response response_;
    Response next_;
    std::string error_;
};

}  // namespace vorn_loadgen
