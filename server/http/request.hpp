#pragma once

#include "http/discarded_body.hpp"

#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {

// The path prefix under which the reverse proxy publishes the dashboard, from
// x-forwarded-prefix: printable ASCII or tab, never ending in "/", possibly empty.
struct BasePath {
    std::string value;
};

// The caller context that the proxy forwards. No endpoint reads it yet; it is attached to every
// routed request so that one can.
struct VornContext {
    std::string base_path;
    std::optional<std::vector<std::string>> claims;
    std::uint64_t context_id = 0;
};

// Typed per-request extensions: at most one value of each type.
struct RequestExtensions {
    std::optional<BasePath> base_path;
    std::optional<VornContext> vorn_context;
};

// The header fields of a request, allocated from memory its parser is given (the connection's
// arena, which is let go of at once when the request is over).
using RequestFields = boost::beast::http::basic_fields<std::pmr::polymorphic_allocator<char>>;

// The body of a request is read and dropped by the connection: no route takes one.
using HttpRequest = boost::beast::http::request<DiscardedBody, RequestFields>;

// What an endpoint handler sees of one request.
struct RouteRequest {
    const HttpRequest& message;
    // The wildcard tail of the matched route, percent-decoded and valid UTF-8; empty for
    // literal routes.
    std::string capture;
    RequestExtensions extensions;
};

}  // namespace vorn_browser_ui
