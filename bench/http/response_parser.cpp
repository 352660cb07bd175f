/*
 * Turns bytes into responses through a three-state machine. feed cuts the input at newlines while
 * in the head and hands each full line to take_line, which picks the status line parser, the
 * header parser or end_of_head by state. Headers fill next_ and remaining_, and once the body is
 * counted down, start_next publishes next_ as response_ and resets the per-response state. After
 * an error nothing is reset, so the parser must not be fed again.
 */
#include "response_parser.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace vorn_loadgen {

namespace {

// Far above any head the servers under test send; a stream that exceeds it is not HTTP.
constexpr std::size_t max_head_bytes = 64 * 1024;

bool iequals(std::string_view a, std::string_view b) {
    // The unsigned char parameters matter: tolower on a negative char is undefined.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool icontains(std::string_view haystack, std::string_view needle) {
    // Adding to i rather than subtracting sizes keeps the bound from wrapping when the needle is
    // longer than the haystack.
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (iequals(haystack.substr(i, needle.size()), needle)) {
            return true;
        }
    }
    return false;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool parse_decimal(std::string_view text, std::uint64_t& value) {
    // The digit check turns away the empty value and signs such as "-5"; from_chars then reports
    // numbers too large for 64 bits.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Statuses whose responses never carry a body, so they are framed without Content-Length.
bool never_has_body(int status) {
    return status == 204 || status == 304;
}

}  // namespace

ResponseParser::Result ResponseParser::feed(std::string_view data, std::size_t& consumed) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (state_ == State::Body) {
            // remaining_ is above zero whenever the state is Body, since end_of_head completes
            // empty bodies itself. With 5 bytes remaining and 3 available, take is 3 and 2 are
            // left for the next call.
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size() - pos));
            remaining_ -= take;
            pos += take;
            if (remaining_ == 0) {
                consumed = pos;
                start_next();
                return Result::Complete;
            }
            continue;
        }
        const char* newline =
            static_cast<const char*>(std::memchr(data.data() + pos, '\n', data.size() - pos));
        const std::size_t end =
            newline ? static_cast<std::size_t>(newline - data.data()) + 1 : data.size();
        // Counted before buffering, across lines and chunks, so line_ cannot outgrow the limit
        // even when no newline ever arrives.
        head_bytes_ += end - pos;
        if (head_bytes_ > max_head_bytes) {
            consumed = end;
            return fail("response head longer than 64 KiB");
        }
        if (!newline) {
            line_.append(data.substr(pos));
            pos = end;
            break;
        }
        std::string_view line = data.substr(pos, end - pos);
        // A line that lies whole in this chunk is parsed in place; only one begun in an earlier
        // chunk is joined in line_.
        if (!line_.empty()) {
            line_.append(line);
            line = line_;
        }
        pos = end;
        const Result result = take_line(line);
        // Cleared only after take_line, because line may be a view into line_.
        line_.clear();
        if (result != Result::NeedMore) {
            consumed = pos;
            return result;
        }
    }
    consumed = pos;
    return Result::NeedMore;
}

ResponseParser::Result ResponseParser::take_line(std::string_view line) {
    // The line still includes its newline here, so a lone newline has size 1 and fails the length
    // test first.
    if (line.size() < 2 || line[line.size() - 2] != '\r') {
        return fail("head line not ended by CRLF");
    }
    line.remove_suffix(2);
    if (state_ == State::StatusLine) {
        return parse_status_line(line);
    }
    return line.empty() ? end_of_head() : parse_header(line);
}

ResponseParser::Result ResponseParser::parse_status_line(std::string_view line) {
    // "HTTP/1.x SSS" followed by nothing or by a space and the reason phrase.
    const bool shaped = line.size() >= 12 && line.starts_with("HTTP/1.") &&
                        (line[7] == '0' || line[7] == '1') && line[8] == ' ' &&
                        (line.size() == 12 || line[12] == ' ');
    int status = 0;
    if (shaped) {
        // A partial parse such as "20x" yields 20, which the range check below rejects.
        std::from_chars(line.data() + 9, line.data() + 12, status);
    }
    if (!shaped || status < 100 || status > 599) {
        return fail("malformed status line: " + std::string{line.substr(0, 64)});
    }
    if (status < 200) {
        return fail("interim response " + std::to_string(status) + " not expected");
    }
    next_.status = status;
    state_ = State::Headers;
    return Result::NeedMore;
}

ResponseParser::Result ResponseParser::parse_header(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
        return fail("malformed header line: " + std::string{line.substr(0, 64)});
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
        std::uint64_t length = 0;
        // Until the head ends, remaining_ holds the declared length, so a repeated field passes
        // only if it agrees: 5 then 5 is accepted, 5 then 6 is an error.
        if (!parse_decimal(value, length) || (has_length_ && length != remaining_)) {
            return fail("bad content-length: " + std::string{value});
        }
        has_length_ = true;
        remaining_ = length;
    } else if (iequals(name, "transfer-encoding")) {
        return fail("transfer-encoding " + std::string{value} + " (only Content-Length framing)");
    } else if (iequals(name, "connection") && icontains(value, "close")) {
        next_.close = true;
    }
    return Result::NeedMore;
}

ResponseParser::Result ResponseParser::end_of_head() {
    if (!has_length_ && !never_has_body(next_.status)) {
        return fail("response without Content-Length");
    }
    // Drops a declared length whose bytes will not follow; otherwise the next response would be
    // counted as body.
    if (bodiless_ || never_has_body(next_.status)) {
        remaining_ = 0;
    }
    next_.body_bytes = remaining_;
    if (remaining_ == 0) {
        start_next();
        return Result::Complete;
    }
    state_ = State::Body;
    return Result::NeedMore;
}

ResponseParser::Result ResponseParser::fail(std::string message) {
    error_ = std::move(message);
    return Result::Error;
}

void ResponseParser::start_next() {
    // Copy before the reset, as response() must keep the finished answer while next_ collects the
    // following one.
    response_ = next_;
    next_ = Response{};
    state_ = State::StatusLine;
    head_bytes_ = 0;
    has_length_ = false;
    remaining_ = 0;
}

}  // namespace vorn_loadgen
