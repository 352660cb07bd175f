#include "process/unix_listener.hpp"

#include "process/live_instance.hpp"

#include <rovivoz_ided/files/trusted_directories.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <system_error>

namespace vorn_browser_ui {

namespace {

// The kernel silently caps a backlog at net.core.somaxconn, so asking for that value is asking
// for the most it allows.
int largest_backlog() {
    std::ifstream limit{"/proc/sys/net/core/somaxconn"};
    int value = 0;
    if (limit >> value && value > 0) {
        return value;
    }
    return SOMAXCONN;
}

// A directory that another account could change is refused before anything is made or
// touched: it could move the socket away and put a listener of its own in its place. Other
// failures to make the directories show as the lock's error. Made directories are 0755 less
// the umask: the proxy's group (under the unit's umask) may pass, nobody else may write.
std::expected<void, UiError> make_socket_directories(const std::filesystem::path& socket_path) {
    const std::filesystem::path parent = socket_path.parent_path();
    if (parent.empty()) {
        return {};
    }
    auto made = rovivoz_ided::files::make_trusted_directories(parent, 0755);
    if (!made && made.error().refused()) {
        return std::unexpected{UiError::error("refusing the socket path " + socket_path.native() +
                                              ": " + made.error().text)};
    }
    return {};
}

}  // namespace

std::expected<InstanceLock, UiError> claim_socket_location(
    const std::filesystem::path& socket_path) {
    if (auto directories = make_socket_directories(socket_path); !directories) {
        return std::unexpected{directories.error()};
    }
    auto lock = InstanceLock::take(socket_path);
    if (!lock) {
        return lock;
    }
    // Beside a lock file that was there already, the lock being ours means no server is left on
    // the path: whatever still accepts on the file there is a killed one whose listener the
    // kernel has not closed yet, and asking it would take it for a live one. Only beside a lock
    // file made just now can a live server that takes no lock be listening.
    if (lock->made_the_file() && another_instance_listens(socket_path)) {
        // Removed again, so that the next start asks too instead of finding a lock file there.
        ::unlink(instance_lock_path(socket_path).c_str());
        return std::unexpected{
            UiError::error("another instance is listening on " + socket_path.native())};
    }
    remove_socket_file(socket_path);
    return lock;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

void remove_socket_file(const std::filesystem::path& socket_path) {
    ::unlink(socket_path.c_str());
}

void remove_own_socket_file(const std::filesystem::path& socket_path,
                            const std::optional<FileIdentity>& bound) {
    if (bound && identity_of(socket_path) == bound) {
        remove_socket_file(socket_path);
    }
}

std::expected<UnixAcceptor, UiError> bind_listener(const boost::asio::any_io_executor& executor,
                                                   const std::filesystem::path& socket_path) {
    if (socket_path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        return std::unexpected{UiError::error("path must be shorter than SUN_LEN")};
    }
    std::optional<UnixAcceptor> acceptor;
    try {
        // The first socket of a context creates its reactor, which needs descriptors too.
        acceptor.emplace(executor);
    } catch (const boost::system::system_error& error) {
        return std::unexpected{UiError::error(os_error_text(error.code().value()))};
    }
    boost::system::error_code ec;
    boost::asio::local::stream_protocol::endpoint endpoint{socket_path.native()};
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor->bind(endpoint, ec);
    }
    if (!ec) {
        acceptor->listen(largest_backlog(), ec);
    }
    if (ec) {
        return std::unexpected{UiError::error(os_error_text(ec.value()))};
    }
    return std::move(*acceptor);
}

}  // namespace vorn_browser_ui
