#pragma once

#include "process/instance_lock.hpp"
#include "process/ui_error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace vorn_browser_ui {

using UnixAcceptor = boost::asio::local::stream_protocol::acceptor;
using UnixSocket = boost::asio::local::stream_protocol::socket;

// Binds a Unix-domain stream listener at the path and listens with the largest backlog the
// system grants.
std::expected<UnixAcceptor, UiError> bind_listener(const boost::asio::any_io_executor& executor,
                                                   const std::filesystem::path& socket_path);

// Creates the socket's directory, takes the instance lock and removes whatever a previous run
// left at the path. A directory on the path that another account could change (owned by it, or
// writable by group or others without the sticky bit) is refused, and nothing is touched.
// Making the directories and the removal are otherwise best effort: a failure there shows up as
// the lock's or the bind's error. The lock is not: when another server holds it, or it cannot
// be had at all, that is the error and nothing at the path is touched.
std::expected<InstanceLock, UiError> claim_socket_location(
    const std::filesystem::path& socket_path);

// Which file a path names, so that a file put at the same path later is told apart from it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at the path itself (a symbolic link is not followed); nullopt when
// there is none.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// Unlinks the file at the socket path, ignoring errors. A directory at the path is left alone
// (unlike std::filesystem::remove, which would delete an empty one): it is not ours to delete.
void remove_socket_file(const std::filesystem::path& socket_path);

// Unlinks the file at the socket path only while it is still the one this server bound. Once
// the socket's directory has been removed and another server has started on the same path,
// the file there is that server's.
void remove_own_socket_file(const std::filesystem::path& socket_path,
                            const std::optional<FileIdentity>& bound);

}  // namespace vorn_browser_ui
