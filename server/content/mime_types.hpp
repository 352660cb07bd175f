#pragma once

#include <string_view>

namespace vorn_browser_ui {

inline constexpr std::string_view default_mime_type = "application/octet-stream";

// The MIME type for a file extension (without the dot), matched without regard to case;
// default_mime_type for an unknown one.
std::string_view mime_type_for_extension(std::string_view extension);

// The MIME type for a path, from the extension of its last component; default_mime_type when
// that component has none (no ".", only a leading ".", or "..").
std::string_view mime_type_for_path(std::string_view path);

}  // namespace vorn_browser_ui
