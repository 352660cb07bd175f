#pragma once

#include "routing/router.hpp"

#include <memory>

namespace vorn_browser_ui {

// The server's eight routes with both layers: the one place that joins the routing to the
// endpoints.
std::shared_ptr<const Router> build_router();

}  // namespace vorn_browser_ui
