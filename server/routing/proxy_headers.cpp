/*
 * Turns three proxy headers of a request into the base path and caller context that travel with it
 * to the handler. One pass over the fields collects views into the request's own storage, and one
 * parser per header then converts its view into an owned value. An unusable value is not an error:
 * it gives the same result as a missing header, which is an empty prefix, a context id of 0 or no
 * claims.
 */
#include "routing/proxy_headers.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <charconv>

namespace vorn_browser_ui {

namespace {

bool is_header_text(std::string_view value) {
    // A byte of 0x80 or more fails this test whether char is signed or not: it is either negative,
    // so below 0x20, or above 0x7E.
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::string_view> printable(std::optional<std::string_view> value) {
    if (value && is_header_text(*value)) {
        return value;
    }
    return std::nullopt;
}

std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The first value of each proxy header, taken in one pass over the fields: most requests have
// none, and a field whose name does not start with "x" is passed over at its first byte.
struct ProxyHeaderValues {
    std::optional<std::string_view> forwarded_prefix;
    std::optional<std::string_view> vorn_claims;
    std::optional<std::string_view> vorn_context;
};

// Later duplicates are dropped here, before any value is checked. If the first one turns out to be
// unprintable, the header counts as absent even when a second one would have been usable.
void take_first(std::optional<std::string_view>& slot, std::string_view value) {
    if (!slot) {
        slot = value;
    }
}

ProxyHeaderValues proxy_header_values(const HttpRequest& request) {
    ProxyHeaderValues values;
    for (const auto& field : request) {
        auto name_text = field.name_string();
        std::string_view name{name_text.data(), name_text.size()};
        if (name.empty() || (name.front() != 'x' && name.front() != 'X')) {
            continue;
        }
        auto value_text = field.value();
        std::string_view value{value_text.data(), value_text.size()};
        if (boost::beast::iequals(name, "x-forwarded-prefix")) {
            take_first(values.forwarded_prefix, value);
        } else if (boost::beast::iequals(name, "x-vorn-claims")) {
            take_first(values.vorn_claims, value);
        } else if (boost::beast::iequals(name, "x-vorn-context")) {
            take_first(values.vorn_context, value);
        }
    }
    return values;
}

}  // namespace

std::string normalise_prefix(std::optional<std::string_view> forwarded_prefix) {
    std::string_view prefix = printable(forwarded_prefix).value_or("");
    // Every trailing slash goes, so "/ui//" becomes "/ui" and a lone "/" becomes the empty prefix.
    while (prefix.ends_with('/')) {
        prefix.remove_suffix(1);
    }
    return std::string{prefix};
}

std::uint64_t parse_context_id(std::optional<std::string_view> vorn_context) {
    auto value = printable(vorn_context);
    if (!value) {
        return 0;
    }
    std::string_view digits = *value;
    // One leading plus is accepted: "+42" gives 42, while "+" and "++42" fail the digit check
    // below and give 0.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The text is all digits by now, so what fails here is a number too large for 64 bits:
    // 18446744073709551616, one past the maximum, gives 0 rather than a wrapped or clamped value.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return 0;
    }
    return number;
}

std::optional<std::vector<std::string>> parse_claims(std::optional<std::string_view> vorn_claims) {
    auto value = printable(vorn_claims);
    if (!value) {
        return std::nullopt;
    }
    std::vector<std::string> claims;
    std::string_view rest = *value;
    while (true) {
        std::size_t comma = rest.find(',');
        // Empty items are kept: "a, b," gives "a", "b" and "". A header that is present but blank
        // therefore gives a list with one empty claim, which differs from the nullopt of an absent
        // header. Without a comma, substr takes all that is left.
        claims.emplace_back(trim_blanks(rest.substr(0, comma)));
        if (comma == rest.npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return claims;
}

RequestExtensions request_extensions(const HttpRequest& request) {
    ProxyHeaderValues values = proxy_header_values(request);
    std::string prefix = normalise_prefix(values.forwarded_prefix);
    // The prefix is needed twice, so it is passed here without a move; only the last use, in the
    // return below, may give it away.
    VornContext context{prefix, parse_claims(values.vorn_claims),
                        parse_context_id(values.vorn_context)};
    return RequestExtensions{BasePath{std::move(prefix)}, std::move(context)};
}

}  // namespace vorn_browser_ui
