/*
 * Walks the input one sequence at a time: classify turns a lead byte into a length and a range for
 * the second byte, and is_valid_utf8 checks the bytes behind it, then steps over the whole
 * sequence. The first fault ends the walk, and empty input is valid.
 */
#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace vorn_browser_ui {

namespace {

// Length of the sequence a lead byte starts and the allowed range of its second byte, which
// is where overlong forms, surrogates and values past U+10FFFF are excluded.
struct LeadByte {
    std::size_t length;
    std::uint8_t second_min;
    std::uint8_t second_max;
};

LeadByte classify(std::uint8_t lead) {
    if (lead < 0x80) {
        return {1, 0, 0};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    // 0xED has to be tested before the wider range below, which would let ED A0 80 (U+D800)
    // through.
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards start no sequence; length 0 makes the
    // caller reject them.
    return {0, 0, 0};
}

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        LeadByte lead = classify(static_cast<std::uint8_t>(bytes[i]));
        // Rejecting a cut-off sequence here keeps the reads at i + 1 and i + k inside the view.
        if (lead.length == 0 || bytes.size() - i < lead.length) {
            return false;
        }
        if (lead.length > 1) {
            auto second = static_cast<std::uint8_t>(bytes[i + 1]);
            if (second < lead.second_min || second > lead.second_max) {
                return false;
            }
            for (std::size_t k = 2; k < lead.length; ++k) {
                if (!is_continuation(static_cast<std::uint8_t>(bytes[i + k]))) {
                    return false;
                }
            }
        }
        i += lead.length;
    }
    return true;
}

}  // namespace vorn_browser_ui
