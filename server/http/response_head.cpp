/*
 * Serializes the status line and header block of a response into one string in a single pass. The
 * head is measured first with a deliberately generous bound, then written through a raw cursor
 * that does no bounds checks, and the string is cut to the bytes really written. Whatever the
 * writing step emits must therefore also be counted in the bound.
 */
#include "http/response_head.hpp"

#include <boost/beast/http/status.hpp>

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace vorn_browser_ui {

namespace {

constexpr std::string_view status_prefix = "HTTP/1.1 ";
constexpr std::string_view line_end = "\r\n";
constexpr std::string_view field_separator = ": ";
constexpr std::string_view content_length_prefix = "content-length: ";
constexpr std::string_view date_prefix = "date: ";
// digits10 counts only the digits that every value can fill, so one more is needed: 19 + 1 = 20
// for a 64-bit size_t.
constexpr std::size_t max_digits = std::numeric_limits<std::size_t>::digits10 + 1;

// Returns the complete line with its line end, so that the none case adds no bytes at all.
std::string_view connection_line(ConnectionHeader connection) {
    switch (connection) {
        case ConnectionHeader::keep_alive:
            return "connection: keep-alive\r\n";
        case ConnectionHeader::close:
            return "connection: close\r\n";
        case ConnectionHeader::none:
            break;
    }
    // Empty but pointing somewhere: it is copied like any other piece.
    return "";
}

std::string_view reason_of(boost::beast::http::status status) {
    auto reason = boost::beast::http::obsolete_reason(status);
    return {reason.data(), reason.size()};
}

// Writes into memory sized for the whole head beforehand, so that no piece checks for room.
class HeadWriter {
  public:
    explicit HeadWriter(char* out) : next_{out} {}

    void put(std::string_view text) {
        std::memcpy(next_, text.data(), text.size());
        next_ += text.size();
    }
    void put_number(std::size_t number) {
        // The limit stays inside the buffer because head_bound reserves max_digits for each
        // number, however short it turns out.
        next_ = std::to_chars(next_, next_ + max_digits, number).ptr;
    }
    void put_date(DateCache& date) { next_ = date.copy_to(next_); }
    char* end() const { return next_; }

  private:
    char* next_;
};

// At least as long as the head written for the response.
std::size_t head_bound(const Response& response, std::string_view connection) {
    // For 200 OK this counts 9 + 20 + 1 + 2 + 2 = 34 bytes, while 17 are written.
    std::size_t bound =
        status_prefix.size() + max_digits + 1 + reason_of(response.status).size() + line_end.size();
    for (const Header& header : response.headers) {
        bound +=
            header.name.size() + field_separator.size() + header.value.size() + line_end.size();
    }
    // Counted even when the handler set its own content-length; the excess only loosens the bound.
    bound += content_length_prefix.size() + max_digits + line_end.size();
    bound += date_prefix.size() + DateCache::length + line_end.size();
    return bound + connection.size() + line_end.size();
}

}  // namespace

void write_response_head(std::string& out, const Response& response, DateCache& date,
                         ConnectionHeader connection) {
    std::string_view connection_text = connection_line(connection);
    bool length_given = response.headers.find("content-length") != nullptr;
    out.clear();
    out.resize_and_overwrite(head_bound(response, connection_text), [&](char* data, std::size_t) {
        HeadWriter head{data};
        head.put(status_prefix);
        head.put_number(static_cast<unsigned>(response.status));
        head.put(" ");
        head.put(reason_of(response.status));
        head.put(line_end);
        for (const Header& header : response.headers) {
            head.put(header.name);
            head.put(field_separator);
            head.put(header.value);
            head.put(line_end);
        }
        // The lookup ignores case, so a handler's line in any spelling suppresses this one. For
        // HEAD the size is still that of the full body.
        if (!length_given) {
            head.put(content_length_prefix);
            head.put_number(response.body.size());
            head.put(line_end);
        }
        head.put(date_prefix);
        head.put_date(date);
        head.put(line_end);
        head.put(connection_text);
        // The empty line that ends the header block.
        head.put(line_end);
        return static_cast<std::size_t>(head.end() - data);
    });
}

}  // namespace vorn_browser_ui
