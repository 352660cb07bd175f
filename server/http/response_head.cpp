#include "http/response_head.hpp"

#include <boost/beast/http/status.hpp>

#include <array>
#include <charconv>

namespace vorn_browser_ui {

namespace {

void append_number(std::string& out, std::size_t number) {
    std::array<char, 24> digits{};
    out.append(digits.data(),
               std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr);
}

void append_status_line(std::string& out, boost::beast::http::status status) {
    out += "HTTP/1.1 ";
    append_number(out, static_cast<unsigned>(status));
    out += ' ';
    auto reason = boost::beast::http::obsolete_reason(status);
    out.append(reason.data(), reason.size());
    out += "\r\n";
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

void write_response_head(std::string& out, const Response& response, DateCache& date,
                         ConnectionHeader connection) {
    out.clear();
    append_status_line(out, response.status);
    for (const Header& header : response.headers) {
        append_header(out, header.name, header.value);
    }
    if (response.headers.find("content-length") == nullptr) {
        out += "content-length: ";
        append_number(out, response.body.size());
        out += "\r\n";
    }
    out += "date: ";
    date.append_to(out);
    out += "\r\n";
    if (connection == ConnectionHeader::keep_alive) {
        append_header(out, "connection", "keep-alive");
    }
    if (connection == ConnectionHeader::close) {
        append_header(out, "connection", "close");
    }
    out += "\r\n";
}

}  // namespace vorn_browser_ui
