#include "content/index.hpp"

#include "content/plain_text.hpp"

#include "version.hpp"

namespace vorn_browser_ui {

namespace {

// The router always attaches the prefix; reaching this means the route was wired without it.
Response missing_base_path() {
    return plain_text_response(boost::beast::http::status::internal_server_error,
                               "Missing request extension of type BasePath\n");
}

}  // namespace

Response index(const RouteRequest& request) {
    if (!request.extensions.base_path)
        return missing_base_path();

    const IndexTemplate page{request.extensions.base_path->value, std::string{version_text}};
    Response response;
    response.headers.set("content-type", "text/html; charset=utf-8");
    response.body = Body::owned(page.render());
    return response;
}

}  // namespace vorn_browser_ui
