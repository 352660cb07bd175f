#include "line_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace rovivoz_ided::logger::detail {
namespace {

// The White_Space code points above ASCII.
bool is_unicode_space(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at the front of `text` and its code point, or 0
// when the front byte does not start one.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) {
            return 0;
        }
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return length;
}

// The first tab, LF or CR at or after `from`, or the size. Three vectorised memchr calls, each
// bounded by the best find so far, cost less than one byte-by-byte scan: messages are mostly
// long runs of plain text, and escaping them is a good part of the caller's time.
std::size_t find_tab_or_break(std::string_view text, std::size_t from) {
    const char* const begin = text.data();
    const char* found = begin + text.size();
    for (const char special : {'\t', '\n', '\r'}) {
        if (const void* hit = std::memchr(begin + from, special, found - (begin + from))) {
            found = static_cast<const char*>(hit);
        }
    }
    return static_cast<std::size_t>(found - begin);
}

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// "<ts> TAB <aux> TAB <level> TAB", formatted on the stack and appended at once: one append
// instead of six, each of which checks the string's capacity.
// The timestamp column changes once a second: each thread keeps the text of the last one.
struct TimestampText {
    std::uint32_t secs = 0;
    std::uint8_t length = 2;
    std::array<char, 11> text{'0', '\t'};
};

void append_numbers(std::string& out, std::uint32_t ts, std::uint32_t aux, std::uint8_t level) {
    thread_local TimestampText last;
    if (ts != last.secs) {
        char* end = std::to_chars(last.text.data(), last.text.data() + 10, ts).ptr;
        *end++ = '\t';
        last.length = static_cast<std::uint8_t>(end - last.text.data());
        last.secs = ts;
    }
    std::array<char, 11 + 2 * 10 + 2> text{};
    char* end = std::copy_n(last.text.data(), last.length, text.data());
    for (const std::uint32_t value : {aux, std::uint32_t{level}}) {
        end = std::to_chars(end, text.data() + text.size(), value).ptr;
        *end++ = '\t';
    }
    out.append(text.data(), end);
}

void append_tags(std::string& out, const std::vector<std::string>& tags) {
    if (tags.empty()) {
        out += '-';
        return;
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        append_clean_tag(out, tags[i]);
    }
}

}  // namespace

void append_clean_tag(std::string& out, std::string_view tag) {
    std::size_t i = 0;
    while (i < tag.size()) {
        const auto byte = static_cast<unsigned char>(tag[i]);
        if (byte < 0x80) {
            if (!is_ascii_space(tag[i]) && tag[i] != ',') {
                out += tag[i];
            }
            ++i;
            continue;
        }
        char32_t code_point = 0;
        const std::size_t length = decode_utf8(tag.substr(i), code_point);
        if (length == 0) {
            out += tag[i];
            ++i;
            continue;
        }
        if (!is_unicode_space(code_point)) {
            out.append(tag.substr(i, length));
        }
        i += length;
    }
}

void append_escaped_message(std::string& out, std::string_view message) {
    std::size_t run_start = 0;
    for (std::size_t i = find_tab_or_break(message, 0); i < message.size();
         i = find_tab_or_break(message, i + 1)) {
        out.append(message.substr(run_start, i - run_start));
        if (message[i] == '\t') {
            out += ' ';
        } else {
            out += "[BR]";
            if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
                ++i;
            }
        }
        run_start = i + 1;
    }
    out.append(message.substr(run_start));
}

std::size_t line_capacity(const LogEntry& entry) {
    std::size_t tags_bytes = entry.tags.size() + 1;
    for (const auto& tag : entry.tags) {
        tags_bytes += tag.size();
    }
    // Three numbers of up to ten digits, four tabs, LF and a few "[BR]" expansions.
    return 48 + tags_bytes + entry.message.size();
}

void append_line(std::string& out, const LogEntry& entry, std::uint32_t now_secs) {
    append_numbers(out, entry.ts != 0 ? entry.ts : now_secs, entry.aux, entry.level);
    append_tags(out, entry.tags);
    out += '\t';
    append_escaped_message(out, entry.message);
    out += '\n';
}

std::string render_line(const LogEntry& entry, std::uint32_t now_secs) {
    std::string line;
    line.reserve(line_capacity(entry));
    append_line(line, entry, now_secs);
    return line;
}

}  // namespace rovivoz_ided::logger::detail
