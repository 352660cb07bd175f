#pragma once

#include "http/response.hpp"

#include <boost/beast/http/status.hpp>

#include <string_view>

namespace vorn_browser_ui {

// A short UTF-8 text answer whose body is a literal of this program.
inline Response plain_text_response(boost::beast::http::status status,
                                    std::string_view static_text) {
    Response response;
    response.status = status;
    response.headers.set("content-type", "text/plain; charset=utf-8");
    response.body = Body::borrowed(static_text);
    return response;
}

}  // namespace vorn_browser_ui
