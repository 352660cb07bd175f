/*
 * Turns a stream of random draws into the bytes one connection sends, together with what can still
 * be predicted about the answers. next() first picks a kind: random bytes, a lone HEAD request, or
 * a pipeline of one to six requests copied from templates and passed through damaged(). Every
 * choice is drawn through below() from the one shared generator, so adding, dropping or moving a
 * draw changes all later volleys for the same seed. Predictions rest on comparing the sent bytes
 * with the template, not on whether damage was attempted.
 */
#include "request_mutator.hpp"

#include "unix_client.hpp"

#include <array>
#include <string_view>

namespace vorn_reliability {

namespace {

using vorn_test::get_request;

// A well-formed request and what it must get: its final status, and whether the server closes
// after it.
struct Template {
    std::string request;
    int status = 0;
    // Statuses stop being predictable after such a request, so a new template that makes the
    // server close must set this.
    bool closes = false;
};

// Well-formed requests covering every route, method handling, bodies and the proxy headers.
// None contains "HEAD": a damaged request can then never turn into one, which keeps the
// framing of every answer predictable.
const std::vector<Template>& request_templates() {
    // Built once, on the first call, and constant afterwards, so the references next() takes into
    // it stay valid.
    static const std::vector<Template> templates{
        {get_request("/health"), 200},
        {get_request("/health?probe=1", {"Connection: keep-alive"}), 200},
        {get_request("/.well-known/dovovodizez.json"), 200},
        {get_request("/", {"x-forwarded-prefix: /admin/", "x-vorn-context: 42",
                           "x-vorn-claims: read, write ,admin"}),
         200},
        {get_request("/", {"x-forwarded-prefix: /p\"&'<>"}), 200},
        {get_request("/css/dashboard.css"), 200},
        {get_request("/favicon.svg"), 200},
        {get_request("/static/css%5Cdashboard.css"), 200},
        {get_request("/js/connection-status.js"), 200},
        {get_request("/css/%FF"), 400},
        {get_request("/js/../css/dashboard.css"), 404},
        {get_request("/nowhere"), 404},
        {get_request("/health", {}, "OPTIONS"), 200},
        {get_request("/health", {}, "DELETE"), 405},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world", 405},
        {"GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\ntrailer: t\r\n\r\n",
         200},
        {"GET /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
         200},
        {"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200},
        {"GET /favicon.svg HTTP/1.0\r\n\r\n", 200, true},
        {get_request("/health", {"Connection: close"}), 200, true},
    };
    return templates;
}

// Kept out of the pipelined set because a HEAD answer announces a length but carries no body;
// next() sends one of these alone.
const std::vector<Template>& head_templates() {
    static const std::vector<Template> templates{
        {get_request("/health", {}, "HEAD"), 200},
        {get_request("/", {"x-forwarded-prefix: /admin"}, "HEAD"), 200},
        {get_request("/css/bootstrap.min.css", {}, "HEAD"), 200},
    };
    return templates;
}

// Bytes that parsers trip over.
constexpr std::array<std::string_view, 14> awkward{"\r",
                                                   "\n",
                                                   "\r\n",
                                                   ":",
                                                   " ",
                                                   "\t",
                                                   std::string_view{"\0", 1},
                                                   "\x80",
                                                   "\xff",
                                                   "%",
                                                   "%0",
                                                   "99999999999999999999",
                                                   "-1",
                                                   ","};

}  // namespace

void RequestMutator::damage_once(std::string& request) {
    // An earlier cut or erase in the same damaged() run can leave nothing. below(0) would wrap its
    // upper limit round to the largest size, so this case must be handled before a position is
    // drawn.
    if (request.empty()) {
        request = awkward[below(awkward.size())];
        return;
    }
    // Lies between 0 and size - 1, so it names an existing byte in each case below.
    std::size_t at = below(request.size());
    switch (below(6)) {
        case 0:
            // The draw can equal the byte already there, which leaves the request whole.
            request[at] = static_cast<char>(below(256));
            break;
        case 1:
            request.insert(at, awkward[below(awkward.size())]);
            break;
        case 2:
            // erase() stops at the end of the text: with two bytes left, a count of 8 removes two.
            request.erase(at, 1 + below(8));
            break;
        case 3:
            // substr() makes a copy first, so the text is not inserted from itself. Doubling three
            // bytes at position 2 of "abcdef" gives "abcdecdef".
            request.insert(at, request.substr(at, 1 + below(32)));
            break;
        case 4:
            // Drops at least one byte, and all of them when the position is 0.
            request.resize(at);
            break;
        default:
            request.insert(at, std::string(1 + below(4), static_cast<char>(below(256))));
            break;
    }
}

std::string RequestMutator::damaged(std::string request) {
    // Draws 0 to 3 out of ten keep the request whole, so some pipelines have leading statuses to
    // check.
    if (below(10) < 4) {
        return request;
    }
    // One to three rounds, each working on the result of the one before.
    for (std::size_t times = 1 + below(3); times > 0; --times) {
        damage_once(request);
    }
    return request;
}

std::string RequestMutator::random_blob() {
    std::string blob(1 + below(300), '\0');
    for (char& byte : blob) {
        byte = static_cast<char>(below(256));
    }
    return blob;
}

Volley RequestMutator::next() {
    // 0 and 1 give a blob, 2 a lone HEAD request, 3 to 9 a pipeline.
    std::size_t kind = below(10);
    if (kind < 2) {
        return Volley{random_blob(), 1, false, {}};
    }
    if (kind == 2) {
        const Template& head = head_templates()[below(head_templates().size())];
        std::string request = damaged(head.request);
        std::vector<int> statuses;
        if (request == head.request) {
            statuses.push_back(head.status);
        }
        // Damage to the method name can produce another method, whose answer may have a body, so
        // the flag depends on the bytes as sent.
        return Volley{request, 1, request.starts_with("HEAD "), std::move(statuses)};
    }
    Volley volley;
    bool certain = true;
    for (std::size_t count = 1 + below(6); count > 0; --count) {
        const Template& whole = request_templates()[below(request_templates().size())];
        std::string request = damaged(whole.request);
        // Once false this stays false, because a later whole request may be read as part of a
        // damaged one.
        certain = certain && request == whole.request;
        if (certain) {
            volley.leading_statuses.push_back(whole.status);
            // The closing request's own status is still expected, but nothing after it. Three
            // whole requests with the second one closing give two statuses, though all three are
            // sent and counted.
            certain = !whole.closes;
        }
        volley.bytes += request;
        ++volley.requests;
    }
    return volley;
}

}  // namespace vorn_reliability
