// Any bytes a client may send on one connection. The session must answer with well-formed
// HTTP/1.1 responses only (status line, header lines, one content-length and one date, bodies
// framed by their length), refuse the HTTP/2 preface without a byte, never answer with a
// server error, and always end once the client has stopped sending.
#include "response_stream.hpp"
#include "session_exchange.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using vorn_test::Bodies;

constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::array<int, 7> statuses_served{100, 200, 400, 404, 405, 413, 431};

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "session fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input{reinterpret_cast<const char*>(data), size};
    std::string output = vorn_fuzz::serve_bytes(input);
    if (input.starts_with(http2_preface) && !output.empty()) {
        fail("the HTTP/2 preface was answered", output);
    }
    // Only HEAD answers lack their bodies; where the input may hold one, either form is fine.
    Bodies bodies = input.find("HEAD") == std::string_view::npos ? Bodies::present : Bodies::either;
    auto check = vorn_test::check_response_stream(output, bodies);
    if (!check.ok()) {
        fail(check.fault.c_str(), output);
    }
    for (const auto& response : check.responses) {
        if (std::ranges::find(statuses_served, response.status) == statuses_served.end()) {
            fail("unexpected status", output);
        }
    }
    return 0;
}
