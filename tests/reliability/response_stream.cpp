/*
 * Cuts a received byte stream into HTTP/1.1 responses and stops at the first framing fault.
 * check_response_stream() calls take_response() until nothing is left; each call reads a status
 * line, the header fields and, where one is due, the body, removing them from the front of the
 * same view. The views point into the caller's bytes, so those must outlive the call, while the
 * results hold only numbers and flags. Faults travel upwards as text, with an empty string meaning
 * success.
 */
#include "response_stream.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace vorn_reliability {

namespace {

constexpr std::string_view crlf = "\r\n";

// Takes an unsigned char because isalnum() is undefined for negative values, which a plain char
// above 0x7F can be.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
}

// Lines are split at CRLF only, so a lone CR or LF stays inside its line and is refused here, as
// are 0x7F and above.
bool is_field_text(std::string_view text) {
    return std::ranges::all_of(
        text, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

std::string lower(std::string_view text) {
    std::string out{text};
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The whole text must be digits: from_chars() stops at the "x" of "12x" without an error, so the
// end position is checked too. A sign, a leading space or a value too large for size_t also gives
// nullopt.
std::optional<std::size_t> parse_size(std::string_view digits) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Takes bytes up to the next CRLF off the front of the text; nullopt when there is none.
std::optional<std::string_view> take_line(std::string_view& text) {
    std::size_t end = text.find(crlf);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = text.substr(0, end);
    // The CRLF is removed but not returned, so a blank line comes back as an empty view. Without a
    // CRLF the text is left untouched.
    text.remove_prefix(end + crlf.size());
    return line;
}

std::optional<int> parse_status_line(std::string_view line) {
    constexpr std::string_view version = "HTTP/1.1 ";
    // Five more bytes are the least that can follow: three digits, a space and one byte of reason.
    // This also keeps the fixed offsets below inside the line.
    if (!line.starts_with(version) || line.size() < version.size() + 5)
        return std::nullopt;
    std::string_view code = line.substr(version.size(), 3);
    std::string_view reason = line.substr(version.size() + 4);
    // In "HTTP/1.1 2000 OK" the code reads as "200", but the next byte is "0" instead of a space,
    // so the line is refused. Checking the digits here means stoi() cannot throw.
    if (!std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }) ||
        line[version.size() + 3] != ' ' || reason.empty() || !is_field_text(reason)) {
        return std::nullopt;
    }
    int status = std::stoi(std::string{code});
    if (status < 100 || status > 599)
        return std::nullopt;
    return status;
}

// Holds counts instead of flags, so that a repeated header can be told from a single one.
struct HeadFields {
    int content_lengths = 0;
    int dates = 0;
    int transfer_encodings = 0;
    std::size_t content_length = 0;
    bool closes = false;
};

// Reads header lines up to the blank line; the fault text is empty on success.
std::string read_fields(std::string_view& text, HeadFields& fields) {
    for (;;) {
        auto line = take_line(text);
        if (!line)
            return "the head does not end";
        if (line->empty())
            return {};
        std::size_t colon = line->find(':');
        std::string_view name = line->substr(0, colon);
        // The missing colon must be tested first, as the later conditions use its position. The
        // required space after it makes the colon + 2 below a valid start, even for an empty
        // value.
        if (colon == std::string_view::npos || name.empty() ||
            !std::ranges::all_of(name, is_token_char) ||
            !line->substr(colon + 1).starts_with(' ') || !is_field_text(line->substr(colon + 1))) {
            return "malformed header line '" + std::string{*line} + "'";
        }
        std::string key = lower(name);
        std::string_view value = line->substr(colon + 2);
        if (key == "content-length") {
            ++fields.content_lengths;
            auto length = parse_size(value);
            if (!length)
                return "content-length is not a number: '" + std::string{value} + "'";
            // A repeated header overwrites the earlier length; the count is what gets it refused.
            fields.content_length = *length;
        }
        fields.dates += key == "date" ? 1 : 0;
        fields.transfer_encodings += key == "transfer-encoding" ? 1 : 0;
        // Once set it stays set. Only the lone value "close" counts, in any letter case, not a
        // list containing it.
        fields.closes = fields.closes || (key == "connection" && lower(value) == "close");
    }
}

// Applied to final responses only; an interim one needs neither a length nor a date.
std::string check_final_fields(const HeadFields& fields) {
    if (fields.content_lengths != 1)
        return std::to_string(fields.content_lengths) + " content-length headers";
    if (fields.dates != 1)
        return std::to_string(fields.dates) + " date headers";
    if (fields.transfer_encodings != 0)
        return "a transfer-encoding header";
    return {};
}

bool body_follows(std::string_view rest, std::size_t length, Bodies bodies) {
    if (bodies != Bodies::either)
        return bodies == Bodies::present;
    // With either allowed, the next bytes decide: a length of 61 followed by another "HTTP/1.1 "
    // means no body was sent. A body that itself starts with that text would be taken for the next
    // response.
    return length > 0 && !rest.empty() && !rest.starts_with("HTTP/1.1 ");
}

// Takes one response off the front of the text; the fault text is empty on success.
std::string take_response(std::string_view& text, Bodies bodies, FramedResponse& response) {
    auto status_line = take_line(text);
    if (!status_line)
        return "the stream ends inside a status line";
    auto status = parse_status_line(*status_line);
    if (!status)
        return "malformed status line '" + std::string{status_line->substr(0, 80)} + "'";
    HeadFields fields;
    if (std::string fault = read_fields(text, fields); !fault.empty())
        return fault;
    // Filled in before the remaining checks; the caller drops it if a fault follows.
    response = FramedResponse{*status, fields.content_length, fields.closes};
    if (*status < 200)
        return fields.content_lengths == 0 ? std::string{} : "an interim response with a length";
    if (std::string fault = check_final_fields(fields); !fault.empty())
        return fault;
    if (!body_follows(text, fields.content_length, bodies))
        return {};
    // Two bytes left against a length of 3 is a truncated body, not a shorter answer.
    if (text.size() < fields.content_length) {
        return "body of " + std::to_string(text.size()) + " bytes, content-length " +
               std::to_string(fields.content_length);
    }
    text.remove_prefix(fields.content_length);
    return {};
}

}  // namespace

StreamCheck check_response_stream(std::string_view bytes, Bodies bodies) {
    StreamCheck check;
    while (!bytes.empty()) {
        // Checked before parsing, so even a well-formed response after a closing one is a fault.
        if (!check.responses.empty() && check.responses.back().closes) {
            check.fault = std::to_string(bytes.size()) + " bytes after connection: close";
            return check;
        }
        FramedResponse response;
        // Each successful call removes at least a status line, so the loop ends. On a fault, the
        // responses already accepted stay in the result.
        check.fault = take_response(bytes, bodies, response);
        if (!check.fault.empty())
            return check;
        check.responses.push_back(response);
    }
    return check;
}

}  // namespace vorn_reliability
