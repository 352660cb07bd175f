/*
 * Decides how a request's body is framed by folding its Transfer-Encoding values into one verdict.
 * classify_transfer_codings cuts each value at its commas and feeds the trimmed elements, in
 * order, to a single CodingList, so several field lines count as one list. The verdict is read
 * after the last element, because a later one can still turn a good list into a malformed one.
 */
#include "http/transfer_coding.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <optional>

namespace vorn_browser_ui {

namespace {

bool is_tchar(char c) {
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           specials.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_tchar);
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The classifications of the codings seen so far, folded one list element at a time.
class CodingList {
  public:
    void add(std::string_view element) {
        std::size_t semicolon = element.find(';');
        std::string_view name = trim_ows(element.substr(0, semicolon));
        bool has_parameters = semicolon != std::string_view::npos;
        // Once chunked has been seen, a further element is an error whatever it names: "chunked,
        // gzip" and "chunked, chunked" both end malformed.
        if (!is_token(name) || chunked_seen_) {
            malformed_ = true;
            return;
        }
        if (boost::beast::iequals(name, "chunked")) {
            chunked_seen_ = true;
            // A parameter spoils chunked but not another coding: "chunked;x=1" is malformed, while
            // "gzip;x=1" just counts as other.
            malformed_ = malformed_ || has_parameters;
        } else {
            other_seen_ = true;
        }
    }

    // chunked_seen_ only ever ends the list: any coding after it made the list malformed.
    TransferCodings verdict() const {
        // Tested before other_seen_, so "gzip" alone is malformed, while "gzip, chunked" is
        // unsupported.
        if (malformed_ || !chunked_seen_) {
            return TransferCodings::malformed;
        }
        return other_seen_ ? TransferCodings::unsupported : TransferCodings::chunked;
    }

  private:
    bool chunked_seen_ = false;
    bool other_seen_ = false;
    bool malformed_ = false;
};

}  // namespace

TransferCodings classify_transfer_codings(std::span<const std::string_view> field_values) {
    CodingList codings;
    for (std::string_view value : field_values) {
        for (std::size_t start = 0; start <= value.size();) {
            // Without a further comma the element runs to the value's end: in "gzip, chunked" (13
            // bytes) start goes 0, 5, 14 and the loop ends.
            std::size_t comma = std::min(value.find(',', start), value.size());
            // A list may hold empty elements ("a, , b"); they name nothing.
            if (std::string_view element = trim_ows(value.substr(start, comma - start));
                !element.empty()) {
                codings.add(element);
            }
            start = comma + 1;
        }
    }
    return codings.verdict();
}

}  // namespace vorn_browser_ui
