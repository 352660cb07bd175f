// The proxy's three headers, as "prefix\ncontext\nclaims" (a missing part is a missing header),
// through the middleware's parsers and into the page. Checks each parser against the rules it
// implements, stated independently here, and that the prefix adds no markup character to the
// page however it is spelled.
#include "content/html_escape.hpp"
#include "content/index.hpp"
#include "routing/base_path_middleware.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorn_browser_ui;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "headers fuzzer: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) {
        fail(what);
    }
}

// Tab and 0x20 to 0x7E pass, and so does an empty value, so an empty header counts as usable,
// unlike a missing one.
bool printable(std::string_view value) {
    return std::ranges::all_of(
        value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

std::vector<std::optional<std::string_view>> split_parts(std::string_view input) {
    std::vector<std::optional<std::string_view>> parts(3);
    for (auto& part : parts) {
        // A null data pointer means that no part is left, which is not the same as an empty rest.
        // "a" gives one part and two missing ones, while "a\n" gives "a", an empty part and a
        // missing one, because substr at the very end keeps a non-null pointer.
        if (input.data() == nullptr) {
            break;
        }
        std::size_t end = input.find('\n');
        part = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
    return parts;
}

void check_prefix(std::optional<std::string_view> header, const std::string& prefix) {
    require(!prefix.ends_with('/'), "the prefix ends with a slash");
    if (!header || !printable(*header)) {
        require(prefix.empty(), "an unusable header gave a prefix");
        return;
    }
    std::string_view rest = std::string_view{*header}.substr(prefix.size());
    require(header->starts_with(prefix), "the prefix is not the header's start");
    // With the slash check above, this leaves one valid answer, the header without its trailing
    // slashes: "/app//" must give "/app", and "///" an empty prefix.
    require(std::ranges::all_of(rest, [](char c) { return c == '/'; }), "more than slashes cut");
}

// The decimal rule: an optional "+", then digits whose value fits in 64 bits.
std::uint64_t expected_context(std::optional<std::string_view> header) {
    if (!header) {
        return 0;
    }
    std::string_view digits = *header;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    // Only one sign was taken off, so "++1" fails here, as do "+" alone and an empty header.
    if (digits.empty() ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // Leading zeros would spoil the length comparison below; the last digit stays, so "000"
    // becomes "0".
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    constexpr std::string_view largest = "18446744073709551615";
    // Digit strings of equal length order as their numbers do, so 18446744073709551616 is refused
    // without overflow, and stoull gets only values it can hold.
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest)) {
        return 0;
    }
    return std::stoull(std::string{digits});
}

void check_claims(std::optional<std::string_view> header,
                  const std::optional<std::vector<std::string>>& claims) {
    if (!header || !printable(*header)) {
        require(!claims, "an unusable header gave claims");
        return;
    }
    if (!claims) {
        fail("a usable header gave no claims");
    }
    // Empty items count: "a,,b" must give three claims, and an empty header one empty claim.
    auto commas = static_cast<std::size_t>(std::ranges::count(*header, ','));
    require(claims->size() == commas + 1, "claims are not the comma-separated items");
    for (const auto& claim : *claims) {
        bool trimmed = claim.empty() || (claim.front() != ' ' && claim.front() != '\t' &&
                                         claim.back() != ' ' && claim.back() != '\t');
        require(trimmed, "a claim keeps blanks at an end");
        require(header->find(claim) != std::string_view::npos, "a claim is not in the header");
    }
}

// The ampersand is left out because escaping adds it: a "<" in the prefix becomes "&#60;", which
// holds none of these four characters.
std::size_t markup_characters(std::string_view page) {
    return static_cast<std::size_t>(std::ranges::count_if(
        page, [](char c) { return c == '<' || c == '>' || c == '"' || c == '\''; }));
}

void check_page(const std::string& prefix) {
    static const std::string bare = IndexTemplate{"", "0.1.0"}.render();
    std::string page = IndexTemplate{prefix, "0.1.0"}.render();
    // The 12 must equal the number of prefix slots in the page template, since render() writes the
    // escaped prefix once per slot. For "/a&b" the escaped size is 8, so the page must grow by 96
    // bytes.
    require(page.size() == bare.size() + 12 * escaped_html_size(prefix), "page length");
    require(markup_characters(page) == markup_characters(bare), "the prefix added markup");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = split_parts({reinterpret_cast<const char*>(data), size});
    std::string prefix = normalise_prefix(parts[0]);
    check_prefix(parts[0], prefix);
    const std::optional<std::string_view>& context = parts[1];
    bool context_usable = context && printable(*context);
    require(parse_context_id(context) == (context_usable ? expected_context(context) : 0),
            "context number");
    check_claims(parts[2], parse_claims(parts[2]));
    check_page(prefix);
    return 0;
}
