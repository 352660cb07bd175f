#include "net/epoll_worker.hpp"

#include "io/last_error.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>

namespace vorn_browser_ui {

namespace {

using Clock = std::chrono::steady_clock;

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

// One piece goes by send, which spares the kernel copying in and checking a message header and
// a vector; two pieces (a head and a large body) by one sendmsg.
ssize_t send_pieces(int fd, const PendingOutput& output) {
    std::array<iovec, 2> pieces{};
    std::size_t count = output.unsent_pieces(pieces);
    if (count == 1) {
        return ::send(fd, pieces[0].iov_base, pieces[0].iov_len, MSG_NOSIGNAL);
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

}  // namespace

struct EpollWorker::Connection {
    Connection(int socket, const Serving& serving, RequestScratchPool& scratch_pool)
        : fd{socket}, http{serving.router, serving.date, scratch_pool} {}

    UniqueFd fd;
    HttpConnection http;
    // The socket may hold bytes that were left unread because the input buffer was full: no
    // new edge will announce them.
    bool unread_input = false;
    // The peer has shut its side or the socket failed: read until recv says so, since no
    // further edge will come.
    bool input_closing = false;
    bool waiting_to_write = false;
    // Registered for writability too, since an answer once found the socket full.
    bool watching_writable = false;
    bool queued = false;
    bool closed = false;
    ZeroCopyOutput zero_copy;
};

std::expected<std::unique_ptr<EpollWorker>, std::error_code> EpollWorker::create(Serving serving) {
    UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
    if (!epoll) {
        return std::unexpected{last_error()};
    }
    UniqueFd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    if (!wake) {
        return std::unexpected{last_error()};
    }
    std::unique_ptr<EpollWorker> worker{
        new EpollWorker{serving, std::move(epoll), std::move(wake)}};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &worker->wake_;
    if (::epoll_ctl(worker->epoll_.get(), EPOLL_CTL_ADD, worker->wake_.get(), &event) != 0) {
        return std::unexpected{last_error()};
    }
    return worker;
}

EpollWorker::EpollWorker(Serving serving, UniqueFd epoll, UniqueFd wake)
    : serving_{serving},
      epoll_{std::move(epoll)},
      wake_{std::move(wake)},
      pipes_{make_pipe_pool(serving.pipe_bytes)} {}

EpollWorker::~EpollWorker() {
    close_all();
}

void EpollWorker::accept_on(int listener, std::vector<EpollWorker*> dealing_to) {
    listener_ = listener;
    dealing_to_ = std::move(dealing_to);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listener_;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_, &event);
}

void EpollWorker::request_stop() {
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof(one));
}

void EpollWorker::run() {
    scratch_.resize(scratch_bytes);
    std::array<epoll_event, events_per_wait> events{};
    while (!stopping_) {
        int count = ::epoll_wait(epoll_.get(), events.data(), events_per_wait, wait_timeout());
        if (count < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            handle_event(events[i].data.ptr, events[i].events);
        }
        resume_accepting_if_due();
        serve_ready_connections();
        free_closed();
    }
    close_all();
}

void EpollWorker::handle_event(void* tag, std::uint32_t events) {
    if (tag == &wake_) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(wake_.get(), &count, sizeof(count));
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
    if (!accept_paused_) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(accept_paused_until_ - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

void EpollWorker::accept_ready() {
    for (int taken = 0; taken < accepts_per_turn; ++taken) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            deal(fd);
            continue;
        }
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) {
            return;
        }
        report_accept_error(errno);
        // Out of descriptors the listener stays readable: stop listening to it for a while.
        epoll_event event{};
        event.data.ptr = &listener_;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &event);
        accept_paused_ = true;
        accept_paused_until_ = Clock::now() + accept_error_pause;
        return;
    }
}

void EpollWorker::resume_accepting_if_due() {
    if (!accept_paused_ || Clock::now() < accept_paused_until_) {
        return;
    }
    accept_paused_ = false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listener_;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &event);
}

void EpollWorker::deal(int fd) {
    tune_accepted_socket(fd);
    EpollWorker* target = dealing_to_[next_dealt_++ % dealing_to_.size()];
    if (target == this) {
        adopt(fd);
    } else {
        target->hand_over(fd);
    }
}

void EpollWorker::hand_over(int fd) {
    {
        std::lock_guard lock{handed_over_lock_};
        handed_over_.push_back(fd);
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof(one));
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
    auto connection = std::make_unique<Connection>(fd, serving_, scratch_pool_);
    epoll_event event{};
    event.events = input_events;
    event.data.ptr = connection.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        return;  // the connection closes with its descriptor
    }
    Connection* adopted = connection.release();
    connections_.insert(adopted);
    // The peer may have sent its request before the registration: the edge came already.
    adopted->unread_input = true;
    drive(*adopted);
}

void EpollWorker::on_connection_event(Connection& connection, std::uint32_t events) {
    if (connection.closed) {
        return;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        connection.unread_input = true;
    }
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        connection.input_closing = true;
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        connection.waiting_to_write = false;
    }
    drive(connection);
}

// Moves the connection on as far as it goes now: reads what it may, answers, writes, and
// stops when it must wait for the peer, has had its turn, or has ended.
void EpollWorker::drive(Connection& connection) {
    try {
        unsigned answered = 0;
        while (!connection.closed && !connection.waiting_to_write) {
            switch (connection.http.advance()) {
                case HttpConnection::Next::read:
                    if (!connection.unread_input || !connection.http.accepts_input() ||
                        !read_available(connection)) {
                        return;
                    }
                    break;
                case HttpConnection::Next::write:
                    if (!flush(connection)) {
                        return;
                    }
                    if (connection.http.has_buffered_input() && ++answered >= answers_per_turn) {
                        wait_for_next_turn(connection);
                        return;
                    }
                    break;
                case HttpConnection::Next::close:
                    close_connection(connection);
                    return;
            }
        }
    } catch (const std::exception& fault) {
        report_connection_fault(&fault);
        close_connection(connection);
    } catch (...) {
        report_connection_fault(nullptr);
        close_connection(connection);
    }
}

// Reads until the socket is drained or the input buffer full; false when nothing was read
// and the connection has nothing new to work on.
//
// A read that leaves room in the scratch buffer took all the socket held: bytes that arrive
// later raise a new edge, so the read that would only say EAGAIN is spared. Not so for the
// peer's end of input, which comes with the edge already seen: a closing peer is read until
// recv says so.
bool EpollWorker::read_available(Connection& connection) {
    bool progressed = false;
    while (connection.http.accepts_input()) {
        ssize_t got = ::recv(connection.fd.get(), scratch_.data(), scratch_.size(), 0);
        if (got > 0) {
            connection.http.receive({scratch_.data(), static_cast<std::size_t>(got)});
            progressed = true;
            if (static_cast<std::size_t>(got) < scratch_.size() && !connection.input_closing) {
                connection.unread_input = false;
                return true;
            }
            continue;
        }
        if (got == 0) {
            connection.http.receive_end();
            connection.unread_input = false;
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        connection.unread_input = false;
        if (errno == EAGAIN) {
            return progressed;
        }
        // A failed read ends the connection: anything it still had to say is lost with it.
        connection.http.receive_end();
        report_connection_end({errno, boost::system::system_category()});
        close_connection(connection);
        return false;
    }
    return progressed;
}

// Writes the pending answer; false if the socket is full (the rest waits for an edge) or
// the connection failed.
bool EpollWorker::flush(Connection& connection) {
    while (connection.http.has_output()) {
        if (std::optional<bool> flushed = flush_from_file(connection)) {
            return *flushed;
        }
        if (std::optional<bool> flushed = flush_zero_copy(connection)) {
            return *flushed;
        }
        ssize_t sent = send_pieces(connection.fd.get(), connection.http.output());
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
        report_connection_end({errno, boost::system::system_category()});
        close_connection(connection);
        return false;
    }
    return true;
}

// The answer from its file, if it is one kept in a file: whether it is all out (as for flush),
// or nullopt to send it, or what a full socket did not take of it, the ordinary way.
std::optional<bool> EpollWorker::flush_from_file(Connection& connection) {
    auto outcome = answer_files_.send(connection.fd.get(), connection.http);
    if (!outcome) {
        report_connection_end({outcome.error().value(), boost::system::system_category()});
        close_connection(connection);
        return false;
    }
    if (*outcome == AnswerFiles::Outcome::sent) {
        return true;
    }
    return std::nullopt;
}

// The answer's sealed body through a pipe, if it can go that way: whether it is all out (as for
// flush), or nullopt to send the rest the ordinary way.
std::optional<bool> EpollWorker::flush_zero_copy(Connection& connection) {
    if (!connection.zero_copy.active() &&
        !connection.zero_copy.start(connection.http.output(), pipes_, heads_)) {
        return std::nullopt;
    }
    auto outcome = connection.zero_copy.pump(connection.fd.get(), connection.http);
    if (!outcome) {
        report_connection_end({outcome.error().value(), boost::system::system_category()});
        close_connection(connection);
        return false;
    }
    switch (*outcome) {
        case ZeroCopyOutput::Outcome::sent:
            return true;
        case ZeroCopyOutput::Outcome::wait_writable:
            wait_writable(connection);
            return false;
        case ZeroCopyOutput::Outcome::send_plainly:
            break;
    }
    return std::nullopt;
}

// Adding writability to a socket that has room already raises its edge at once, so no room
// made between the full write and this call is missed.
void EpollWorker::wait_writable(Connection& connection) {
    connection.waiting_to_write = true;
    if (connection.watching_writable) {
        return;
    }
    epoll_event event{};
    event.events = input_events | EPOLLOUT;
    event.data.ptr = &connection;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event) != 0) {
        report_connection_end({errno, boost::system::system_category()});
        close_connection(connection);
        return;
    }
    connection.watching_writable = true;
}

void EpollWorker::close_connection(Connection& connection) {
    if (connection.closed) {
        return;
    }
    connection.closed = true;
    connection.zero_copy.stop();
    report_connection_end(connection.http.end_reason());
    if (connection.http.ends_with_shutdown()) {
        ::shutdown(connection.fd.get(), SHUT_WR);
    }
    connections_.erase(&connection);
    // Freed once nothing of this turn can still refer to it: the rest of the events of this
    // wait, the callers up the stack, a place in the ready list.
    closed_.push_back(&connection);
}

void EpollWorker::free_closed() {
    std::erase_if(closed_, [](Connection* connection) {
        if (connection->queued) {
            return false;
        }
        delete connection;
        return true;
    });
}

void EpollWorker::wait_for_next_turn(Connection& connection) {
    if (connection.queued) {
        return;
    }
    connection.queued = true;
    ready_.push_back(&connection);
}

void EpollWorker::serve_ready_connections() {
    std::vector<Connection*> turn;
    turn.swap(ready_);
    for (Connection* connection : turn) {
        connection->queued = false;
        if (!connection->closed) {
            drive(*connection);
        }
    }
}

void EpollWorker::close_all() {
    ready_.clear();
    for (Connection* connection : connections_) {
        delete connection;
    }
    connections_.clear();
    for (Connection* connection : closed_) {
        delete connection;
    }
    closed_.clear();
    std::lock_guard lock{handed_over_lock_};
    for (int fd : handed_over_) {
        ::close(fd);
    }
    handed_over_.clear();
}

}  // namespace vorn_browser_ui
