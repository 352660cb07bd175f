#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {

using Handler = Response (*)(const RouteRequest&);

// One GET route. A pattern ending in "{*path}" is a wildcard tail: it matches one or more
// characters, slashes included, after its fixed part; any other pattern matches only itself.
class Route {
  public:
    Route(std::string_view pattern, Handler handler);

    // The raw tail for a wildcard route, "" for a literal one; nullopt when the path misses.
    std::optional<std::string_view> match(std::string_view path) const;
    bool has_capture() const { return wildcard_; }
    Handler handler() const { return handler_; }

  private:
    std::string_view fixed_;
    bool wildcard_;
    Handler handler_;
};

// The request handler every connection shares: route table, then the CORS layer around
// base_path_middleware around the endpoint (or the 404 and 405 answers). Immutable once
// built; it always answers.
class Router {
  public:
    explicit Router(std::vector<Route> routes) : routes_{std::move(routes)} {}

    Response handle(const HttpRequest& request) const;

  private:
    struct Match {
        const Route* route = nullptr;
        std::string_view tail;
    };

    Match find(std::string_view path) const;
    Response endpoint(const Match& match, RouteRequest& request) const;

    std::vector<Route> routes_;
};

}  // namespace vorn_browser_ui
