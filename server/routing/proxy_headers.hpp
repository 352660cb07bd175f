#pragma once

#include "http/request.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_browser_ui {

// The proxy's headers as they arrive: the first value of each, nullopt when absent. A value
// with a byte that is neither a tab nor printable ASCII counts as absent in every parser below.
std::string normalise_prefix(std::optional<std::string_view> forwarded_prefix);
std::uint64_t parse_context_id(std::optional<std::string_view> vorn_context);
std::optional<std::vector<std::string>> parse_claims(std::optional<std::string_view> vorn_claims);

// BasePath and VornContext for one request's headers.
RequestExtensions request_extensions(const HttpRequest& request);

}  // namespace vorn_browser_ui
