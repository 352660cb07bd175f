#include "endpoints/service_endpoints.hpp"

#include "version.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace vorn_browser_ui {

namespace {

// nlohmann::json keeps object members in a sorted map, so the keys come out in byte order
// whatever order they are inserted in, and dump() without indent is compact.
std::string build_health() {
    nlohmann::json document;
    document["status"] = "ok";
    document["service"] = "vorn_browser_ui";
    document["version"] = version_text;
    return document.dump();
}

std::string build_discovery() {
    nlohmann::json document;
    document["protocol"] = "ui";
    document["name"] = "vorn_browser";
    document["title"] = "Vorn Browser UI";
    document["version"] = version_text;
    document["description"] = "Vorn Browser admin dashboard";
    document["socket"] = "ui";
    return document.dump();
}

Response json_response(std::string_view body) {
    Response response;
    response.headers.set("content-type", "application/json");
    response.body = Body::borrowed(body);
    return response;
}

}  // namespace

std::string_view health_body() {
    static const std::string body = build_health();
    return body;
}

std::string_view discovery_body() {
    static const std::string body = build_discovery();
    return body;
}

Response health(const RouteRequest&) {
    return json_response(health_body());
}

Response discovery(const RouteRequest&) {
    return json_response(discovery_body());
}

}  // namespace vorn_browser_ui
