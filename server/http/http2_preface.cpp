/*
 * Judges a connection's protocol from the bytes received so far.
 */
#include "http/http2_preface.hpp"

namespace vorn_browser_ui {

PrefaceVerdict check_http2_preface(std::string_view first_bytes) {
    std::string_view compared = first_bytes.substr(0, http2_preface.size());
    // "GET" differs at once and means http1, while "PRI" or no bytes at all need more.
    if (!http2_preface.starts_with(compared)) {
        return PrefaceVerdict::http1;
    }
    if (compared.size() == http2_preface.size()) {
        return PrefaceVerdict::http2;
    }
    return PrefaceVerdict::need_more;
}

}  // namespace vorn_browser_ui
