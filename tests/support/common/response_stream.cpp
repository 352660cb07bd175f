/*
 * Checks the bytes of one connection by framing one response after another off the front until
 * none are left. Each frame goes through the head check, then the field check, and only then is it
 * summarised and cut from the view. A check reports through a string: empty means it passed, and
 * the first other text ends the walk and becomes the stream's fault. The exact spelling is
 * enforced by rebuilding the head from its parsed parts and comparing it with the bytes received.
 */
#include "response_stream.hpp"

#include "response_framer.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace vorn_test {

namespace {

// Empty text passes, so a caller that needs some text tests for that itself.
bool is_field_text(std::string_view text) {
    return std::ranges::all_of(
        text, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

std::size_t count_of(const HttpResponse& response, std::string_view name) {
    return response.header_values(name).size();
}

// The head as this server writes it: what the parser read, spelled out again.
std::string canonical_head(const HttpResponse& response) {
    // Built from parsed parts, so a head spelled differently no longer matches: "Date:x" comes
    // back as "Date: x".
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason;
    head += "\r\n";
    for (const auto& [name, value] : response.headers) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    return head + "\r\n";
}

// The first line of the written head that differs from its canonical spelling.
std::string first_differing_line(std::string_view written, std::string_view canonical) {
    for (std::size_t start = 0;;) {
        std::size_t end = written.find("\r\n", start);
        // The line break counts as part of the line; when none is left, npos makes both substr
        // calls run to the end.
        std::size_t length = end == std::string_view::npos ? end : end + 2 - start;
        if (end == std::string_view::npos ||
            written.substr(start, length) != canonical.substr(start, length)) {
            return std::string{written.substr(start, std::min<std::size_t>(end - start, 80))};
        }
        // Both texts agree up to here, so start is a valid offset into the canonical one too.
        start = end + 2;
    }
}

std::string check_status_line(const HttpResponse& response) {
    if (response.version != 11) {
        // The version holds major times ten plus minor, so 10 is reported as 1.0.
        return "version " + std::to_string(response.version / 10) + "." +
               std::to_string(response.version % 10) + " instead of 1.1";
    }
    if (response.status < 100 || response.status > 599) {
        return "status " + std::to_string(response.status);
    }
    if (response.reason.empty() || !is_field_text(response.reason)) {
        return "reason phrase '" + response.reason + "'";
    }
    return {};
}

std::string check_head(const ResponseFrame& frame, std::string_view written) {
    const HttpResponse& response = frame.response;
    if (std::string fault = check_status_line(response); !fault.empty()) {
        return fault;
    }
    for (const auto& [name, value] : response.headers) {
        // The rebuilt head copies values as parsed, so the comparison below would not notice an
        // unprintable byte.
        if (!is_field_text(value)) {
            return "header " + name + " has a byte that is not printable";
        }
    }
    std::string_view head = written.substr(0, frame.head_size);
    if (std::string canonical = canonical_head(response); head != canonical) {
        return "malformed header line '" + first_differing_line(head, canonical) + "'";
    }
    return {};
}

std::string check_fields(const HttpResponse& response) {
    // Interim responses return here, so the date and transfer-encoding rules below apply to final
    // ones only.
    if (response.status < 200) {
        return count_of(response, "content-length") == 0 ? std::string{}
                                                         : "an interim response with a length";
    }
    // Asked of answers to HEAD as well; exactly one header also makes the dereference below valid.
    if (std::size_t lengths = count_of(response, "content-length"); lengths != 1) {
        return std::to_string(lengths) + " content-length headers";
    }
    // The parser also takes a list of equal lengths; this server writes one number.
    if (std::string length = *response.header("content-length");
        !std::ranges::all_of(length, [](char c) { return c >= '0' && c <= '9'; })) {
        return "content-length is not a number: '" + length + "'";
    }
    if (std::size_t dates = count_of(response, "date"); dates != 1) {
        return std::to_string(dates) + " date headers";
    }
    if (count_of(response, "transfer-encoding") != 0) {
        return "a transfer-encoding header";
    }
    return {};
}

BodyDecision decision_for(Bodies bodies) {
    // Only consulted for a head that announces a body.
    return [bodies](const HttpResponse&, std::string_view rest) {
        if (bodies != Bodies::either) {
            return bodies == Bodies::present;
        }
        return !rest.empty() && !rest.starts_with("HTTP/1.1 ");
    };
}

StreamedResponse summary_of(const HttpResponse& response) {
    StreamedResponse summary{response.status, 0, false};
    if (auto length = response.header("content-length")) {
        summary.content_length = std::stoul(*length);
    }
    auto connection = response.header("connection");
    // Compares the whole first value: "Close" counts, "close, x" does not.
    summary.closes = connection && boost::beast::iequals(*connection, "close");
    return summary;
}

// Takes one response off the front of the bytes; the fault text is empty on success.
std::string take_response(std::string_view& bytes, Bodies bodies, StreamedResponse& taken) {
    auto frame = frame_response(bytes, decision_for(bodies), /*stream_ended=*/true);
    if (!frame) {
        return frame.error().what;
    }
    // Has to run before remove_prefix, because head_size counts from the front of this response.
    if (std::string fault = check_head(*frame, bytes); !fault.empty()) {
        return fault;
    }
    if (std::string fault = check_fields(frame->response); !fault.empty()) {
        return fault;
    }
    taken = summary_of(frame->response);
    bytes.remove_prefix(frame->size);
    return {};
}

}  // namespace

// Empty input gives no responses and no fault, so ok() alone does not show that anything was
// answered. After a fault, the responses before it stay listed.
StreamCheck check_response_stream(std::string_view bytes, Bodies bodies) {
    StreamCheck check;
    while (!bytes.empty()) {
        // Tested before framing, so leftover bytes are a fault even when they form a valid
        // response.
        if (!check.responses.empty() && check.responses.back().closes) {
            check.fault = std::to_string(bytes.size()) + " bytes after connection: close";
            return check;
        }
        StreamedResponse response;
        check.fault = take_response(bytes, bodies, response);
        if (!check.fault.empty()) {
            return check;
        }
        check.responses.push_back(response);
    }
    return check;
}

}  // namespace vorn_test
