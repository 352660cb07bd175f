#include "net/backends/epoll_worker.hpp"

#include "io/last_error.hpp"
#include "net/plain_send.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace vorn_browser_ui {

namespace {

// Enough for a few pipelined requests per read; the bytes are copied into the connection's
// own buffer, so an idle connection holds none of this.
constexpr std::size_t scratch_bytes = 64 * 1024;
constexpr int events_per_wait = 256;
// Connections taken from the listener's queue per readiness, so that a burst of new
// connections does not keep the loop from the ones it serves.
constexpr int accepts_per_turn = 64;

// A connection is registered for input only until an answer finds its socket full: else every
// read of the peer's would raise a writability edge here that nothing waits for.
constexpr std::uint32_t input_events = EPOLLIN | EPOLLRDHUP | EPOLLET;

}  // namespace

std::expected<std::unique_ptr<EpollWorker>, std::error_code> EpollWorker::create(Serving serving) {
    UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
    if (!epoll) {
        return std::unexpected{last_error()};
    }
    std::unique_ptr<EpollWorker> worker{new EpollWorker{serving, std::move(epoll)}};
    if (std::error_code ec = worker->wakeup_.open(EFD_NONBLOCK)) {
        return std::unexpected{ec};
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &worker->wakeup_;
    if (::epoll_ctl(worker->epoll_.get(), EPOLL_CTL_ADD, worker->wakeup_.fd(), &event) != 0) {
        return std::unexpected{last_error()};
    }
    return worker;
}

EpollWorker::~EpollWorker() {
    close_all();
}

void EpollWorker::accept_on(int listener, std::vector<EpollWorker*> dealing_to) {
    listener_ = listener;
    dealer_.deal_to(std::move(dealing_to));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listener_;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_, &event);
}

void EpollWorker::run() {
    scratch_.resize(scratch_bytes);
    std::array<epoll_event, events_per_wait> events{};
    while (!wakeup_.stopping()) {
        int count = ::epoll_wait(epoll_.get(), events.data(), events_per_wait, wait_timeout());
        if (count < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            handle_event(events[i].data.ptr, events[i].events);
        }
        if (accept_backoff_.resume_if_due()) {
            listen(EPOLLIN);
        }
        serve_ready_connections();
        // Nothing of this turn refers to them any more but a place in the ready list.
        connections_.free_retired_if([](const Connection& closed) { return !closed.loop.queued; });
    }
    close_all();
}

void EpollWorker::handle_event(void* tag, std::uint32_t events) {
    if (tag == &wakeup_) {
        wakeup_.clear();
        take_handed_over();
        return;
    }
    if (tag == &listener_) {
        accept_ready();
        return;
    }
    on_connection_event(*static_cast<Connection*>(tag), events);
}

int EpollWorker::wait_timeout() const {
    if (!ready_.empty()) {
        return 0;
    }
    if (!accept_backoff_.paused()) {
        return -1;
    }
    return static_cast<int>(accept_backoff_.left().count());
}

void EpollWorker::accept_ready() {
    for (int taken = 0; taken < accepts_per_turn; ++taken) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            deal(fd);
            continue;
        }
        if (accept_backoff_.failed(errno) != AcceptBackoff::Next::accept_again) {
            // The listener stays readable while the pause lasts: stop listening to it.
            listen(0);
        }
        return;
    }
}

void EpollWorker::listen(std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &listener_;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &event);
}

void EpollWorker::deal(int fd) {
    EpollWorker& target = dealer_.next(fd);
    if (&target == this) {
        adopt(fd);
    } else {
        target.hand_over(fd);
    }
}

void EpollWorker::hand_over(int fd) {
    {
        std::lock_guard lock{handed_over_lock_};
        handed_over_.push_back(fd);
    }
    wakeup_.wake();
}

void EpollWorker::take_handed_over() {
    std::vector<int> taken;
    {
        std::lock_guard lock{handed_over_lock_};
        taken.swap(handed_over_);
    }
    for (int fd : taken) {
        adopt(fd);
    }
}

void EpollWorker::adopt(int fd) {
    auto connection = std::make_unique<Connection>(fd, resources_);
    epoll_event event{};
    event.events = input_events;
    event.data.ptr = connection.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        return;  // the connection closes with its descriptor
    }
    Connection& adopted = connections_.add(std::move(connection));
    // The peer may have sent its request before the registration: the edge came already.
    adopted.loop.unread_input = true;
    drive(adopted);
}

void EpollWorker::on_connection_event(Connection& connection, std::uint32_t events) {
    if (connection.closed) {
        return;
    }
    Flags& flags = connection.loop;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        flags.unread_input = true;
    }
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        flags.input_closing = true;
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        flags.waiting_to_write = false;
    }
    drive(connection);
}

bool EpollWorker::read_more(Connection& connection) {
    return connection.loop.unread_input && connection.http.accepts_input() &&
           read_available(connection);
}

// Reads until the socket is drained or the input buffer full; false when nothing was read
// and the connection has nothing new to work on.
//
// A read that leaves room in the scratch buffer took all the socket held: bytes that arrive
// later raise a new edge, so the read that would only say EAGAIN is spared. Not so for the
// peer's end of input, which comes with the edge already seen: a closing peer is read until
// recv says so.
bool EpollWorker::read_available(Connection& connection) {
    Flags& flags = connection.loop;
    bool progressed = false;
    while (connection.http.accepts_input()) {
        ssize_t got = ::recv(connection.fd.get(), scratch_.data(), scratch_.size(), 0);
        if (got > 0) {
            connection.http.receive({scratch_.data(), static_cast<std::size_t>(got)});
            progressed = true;
            if (static_cast<std::size_t>(got) < scratch_.size() && !flags.input_closing) {
                flags.unread_input = false;
                return true;
            }
            continue;
        }
        if (got == 0) {
            connection.http.receive_end();
            flags.unread_input = false;
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        flags.unread_input = false;
        if (errno == EAGAIN) {
            return progressed;
        }
        // A failed read ends the connection: anything it still had to say is lost with it.
        connection.http.receive_end();
        close_connection(connection, socket_error(errno));
        return false;
    }
    return progressed;
}

// Sends until the answer is out; false if the socket is full (the rest waits for an edge) or
// the connection failed.
bool EpollWorker::send_plain(Connection& connection) {
    PlainSend send;
    while (connection.http.has_output()) {
        send.prepare(connection.http.output());
        ssize_t sent = send.send_now(connection.fd.get());
        if (sent >= 0) {
            connection.http.written(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            wait_writable(connection);
            return false;
        }
        close_connection(connection, socket_error(errno));
        return false;
    }
    return true;
}

// Adding writability to a socket that has room already raises its edge at once, so no room
// made between the full write and this call is missed.
void EpollWorker::wait_writable(Connection& connection) {
    Flags& flags = connection.loop;
    flags.waiting_to_write = true;
    if (flags.watching_writable) {
        return;
    }
    epoll_event event{};
    event.events = input_events | EPOLLOUT;
    event.data.ptr = &connection;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event) != 0) {
        close_connection(connection, socket_error(errno));
        return;
    }
    flags.watching_writable = true;
}

// Freed once nothing of this turn can still refer to it: the rest of the events of this wait,
// the callers up the stack, a place in the ready list.
void EpollWorker::close_connection(Connection& connection,
                                   const boost::system::error_code& reason) {
    if (connection.close(reason)) {
        connections_.retire(connection);
    }
}

void EpollWorker::next_turn(Connection& connection) {
    if (connection.loop.queued) {
        return;
    }
    connection.loop.queued = true;
    ready_.push_back(&connection);
}

void EpollWorker::serve_ready_connections() {
    std::vector<Connection*> turn;
    turn.swap(ready_);
    for (Connection* connection : turn) {
        connection->loop.queued = false;
        if (!connection->closed) {
            drive(*connection);
        }
    }
}

void EpollWorker::close_all() {
    ready_.clear();
    connections_.clear();
    std::lock_guard lock{handed_over_lock_};
    for (int fd : handed_over_) {
        ::close(fd);
    }
    handed_over_.clear();
}

}  // namespace vorn_browser_ui
