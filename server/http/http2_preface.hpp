#pragma once

#include <string_view>

namespace vorn_browser_ui {

// What the first bytes of a connection say about its protocol.
enum class PrefaceVerdict {
    http1,      // a byte differs from the HTTP/2 preface
    http2,      // the whole 24-byte preface arrived
    need_more,  // every byte so far matches the preface
};

inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

PrefaceVerdict check_http2_preface(std::string_view first_bytes);

}  // namespace vorn_browser_ui
