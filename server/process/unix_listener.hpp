#pragma once

#include "process/ui_error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>

namespace vorn_browser_ui {

using UnixAcceptor = boost::asio::local::stream_protocol::acceptor;
using UnixSocket = boost::asio::local::stream_protocol::socket;

// Binds a Unix-domain stream listener at the path and listens with the largest backlog the
// system grants.
std::expected<UnixAcceptor, UiError> bind_listener(const boost::asio::any_io_executor& executor,
                                                   const std::filesystem::path& socket_path);

// Creates the socket's directory and removes the file a previous run left at the path. Both are
// best effort: a failure here shows up as the bind's error. A file on which another instance
// still listens is left alone, and that is an error: removing it would leave that instance
// running but unreachable.
std::expected<void, UiError> prepare_socket_location(const std::filesystem::path& socket_path);

// Unlinks the file at the socket path, ignoring errors. A directory at the path is left alone
// (unlike std::filesystem::remove, which would delete an empty one): it is not ours to delete.
void remove_socket_file(const std::filesystem::path& socket_path);

}  // namespace vorn_browser_ui
