/*
 * Drives a set of connections as a closed loop: each is filled with pipelined requests, and from
 * then on answers make room for new ones. An event leads to read_responses, which books each
 * answer through complete and refills through send_requests and flush_unsent. Failures go through
 * drop, which takes the connection out of service until reconnect_lost replaces it. The worker's
 * in_flight_ must equal the sum of the connections' own counts, since it decides when the drain
 * may end early.
 */
#include "load_worker.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vorn_loadgen {

namespace {

// One buffer serves all connections, since each read is parsed completely before the next.
constexpr std::size_t read_buffer_bytes = 256 * 1024;
// Bounds the wait when no socket is active, so that phase ends and due reconnects are noticed
// within about 5 ms.
constexpr int epoll_timeout_ms = 5;
constexpr std::int64_t reconnect_pause_nanos = 10'000'000;

}  // namespace

// Only a reference to `options` is kept, so it must outlive the worker.
LoadWorker::LoadWorker(const LoadOptions& options, std::vector<Fd> connections,
                       LoadSchedule schedule)
    : options_{options},
      schedule_{schedule},
      request_{options.request_bytes()},
      epoll_{::epoll_create1(EPOLL_CLOEXEC)},
      read_buffer_(read_buffer_bytes) {
    // Sized once and never resized, because flush_unsent computes an index from an element's
    // address.
    connections_.resize(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
        auto& connection = connections_[i];
        connection.fd = std::move(connections[i]);
        connection.parser = ResponseParser{options.bodiless_answers()};
        // The ring's size is the pipeline depth; it must be at least 1, as slots are taken modulo
        // this size.
        connection.sent_at.resize(static_cast<std::size_t>(options.pipeline));
        set_nonblocking(connection.fd.get());
        watch(static_cast<std::uint32_t>(i), false);
    }
}

LoadTotals LoadWorker::run() {
    for (auto& connection : connections_) {
        send_requests(connection, connection.sent_at.size());
    }
    std::array<epoll_event, 256> events{};
    for (;;) {
        const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                       epoll_timeout_ms);
        // A failed wait returns -1, which skips this loop and goes on to the time checks.
        for (int i = 0; i < ready; ++i) {
            on_event(events[i].data.u32, events[i].events);
        }
        const std::int64_t now = monotonic_nanos();
        // Once set, draining stays set: no request is sent and no connection replaced from here
        // on.
        draining_ = draining_ || now >= schedule_.measure_end;
        if (draining_ && (in_flight_ == 0 || now >= schedule_.drain_end)) {
            break;
        }
        if (!draining_) {
            reconnect_lost(now);
        }
    }
    return totals_;
}

// Changes an existing registration, or adds one when the descriptor is not registered yet. Events
// are level-triggered, so bytes left unread by one read are reported again.
void LoadWorker::watch(std::uint32_t index, bool want_write) {
    epoll_event event{};
    event.events = EPOLLIN | (want_write ? EPOLLOUT : 0u);
    event.data.u32 = index;
    const int fd = connections_[index].fd.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
    }
}

void LoadWorker::on_event(std::uint32_t index, std::uint32_t events) {
    auto& connection = connections_[index];
    if (connection.down) {
        return;
    }
    if (events & EPOLLOUT) {
        flush_unsent(connection);
    }
    // The flush above may have dropped the connection, so `down` is tested again. Hang-ups and
    // errors also go to the read, whose result tells what happened.
    if (!connection.down && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        read_responses(connection);
    }
}

void LoadWorker::read_responses(Connection& connection) {
    const ssize_t got = ::read(connection.fd.get(), read_buffer_.data(), read_buffer_.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        lose(connection, got == 0 ? "connection closed by the server" : std::strerror(errno));
        return;
    }
    // One timestamp covers every answer finished by this read.
    const std::int64_t now = monotonic_nanos();
    std::string_view data{read_buffer_.data(), static_cast<std::size_t>(got)};
    std::size_t completed = 0;
    // A read may hold several answers or only part of one; the parser keeps its state between
    // reads and reports how much it used.
    while (!data.empty()) {
        std::size_t used = 0;
        const auto result = connection.parser.feed(data, used);
        data.remove_prefix(used);
        // An answer with nothing in flight has no send time, and booking it would take the
        // counters below zero. Calling drop instead of lose counts the event as a parse error
        // only, not also as a closed connection.
        if (result == ResponseParser::Result::Error ||
            (result == ResponseParser::Result::Complete && connection.in_flight == 0)) {
            ++totals_.parse_errors;
            totals_.note_error(result == ResponseParser::Result::Error ? connection.parser.error()
                                                                       : "unsolicited response");
            drop(connection);
            return;
        }
        if (result == ResponseParser::Result::Complete) {
            complete(connection, connection.parser.response(), now);
            ++completed;
        }
    }
    // Refilling after the loop lets several freed slots share one send.
    if (!draining_ && completed > 0) {
        send_requests(connection, completed);
    }
}

void LoadWorker::complete(Connection& connection, const ResponseParser::Response& response,
                          std::int64_t now) {
    // HTTP/1.1 answers arrive in request order, so the oldest send time belongs to this one.
    const std::int64_t sent = connection.sent_at[connection.oldest];
    connection.oldest = (connection.oldest + 1) % connection.sent_at.size();
    --connection.in_flight;
    --in_flight_;
    ++totals_.responses_received;
    if (response.status < 200 || response.status > 299) {
        ++totals_.non_2xx;
        totals_.note_error("status " + std::to_string(response.status));
    }
    // The arrival time decides: a request sent during warm-up but answered inside the window
    // counts, with its full latency.
    if (in_window(now)) {
        ++totals_.responses;
        totals_.body_bytes += response.body_bytes;
        totals_.latency.record(static_cast<std::uint64_t>(now - sent));
    }
}

// `count` must not exceed the free slots, or send times still needed would be overwritten. The
// clock is read before sending, so time spent waiting in `unsent` is part of the latency.
void LoadWorker::send_requests(Connection& connection, std::size_t count) {
    const std::int64_t now = monotonic_nanos();
    for (std::size_t i = 0; i < count; ++i) {
        // With a ring of 4, oldest 3 and 2 in flight, the next slot is (3 + 2) % 4 = 1.
        const std::size_t slot =
            (connection.oldest + connection.in_flight) % connection.sent_at.size();
        connection.sent_at[slot] = now;
        ++connection.in_flight;
    }
    in_flight_ += count;
    totals_.requests_sent += count;
    // Bytes from earlier requests are still waiting, so new ones queue behind them and EPOLLOUT
    // sends both in order.
    if (!connection.unsent.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            connection.unsent += request_;
        }
        return;
    }
    std::string_view bytes = request_;
    if (count > 1) {
        batch_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            batch_ += request_;
        }
        bytes = batch_;
    }
    connection.unsent.assign(bytes);
    flush_unsent(connection);
}

void LoadWorker::flush_unsent(Connection& connection) {
    const ssize_t sent = ::send(connection.fd.get(), connection.unsent.data(),
                                connection.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        lose(connection, std::strerror(errno));
        return;
    }
    // After EAGAIN or EINTR nothing is erased; after a partial send the rest stays queued.
    connection.unsent.erase(0, sent > 0 ? static_cast<std::size_t>(sent) : 0);
    // Only a full socket buffer needs EPOLLOUT; asking for it otherwise would spin the loop.
    if (connection.unsent.empty() == connection.awaiting_write) {
        // The two flags are equal exactly when the registration is out of date: data waits
        // unwatched, or nothing waits but EPOLLOUT is still on.
        connection.awaiting_write = !connection.awaiting_write;
        watch(static_cast<std::uint32_t>(&connection - connections_.data()),
              connection.awaiting_write);
    }
}

void LoadWorker::lose(Connection& connection, const std::string& why) {
    // Once the run is over and nothing is outstanding, a close is the server's right.
    if (!draining_ || connection.in_flight > 0) {
        ++totals_.closed;
        totals_.note_error(why);
    }
    // Must follow the test above, because drop clears in_flight.
    drop(connection);
}

void LoadWorker::drop(Connection& connection) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection.fd.get(), nullptr);
    connection.fd = Fd{};
    // Requests on this connection will never be answered; leaving them in the total would keep the
    // drain waiting until its deadline.
    in_flight_ -= connection.in_flight;
    connection.in_flight = 0;
    connection.oldest = 0;
    connection.unsent.clear();
    connection.awaiting_write = false;
    // A fresh parser keeps a half-read answer from spilling into the next connection.
    connection.parser = ResponseParser{options_.bodiless_answers()};
    connection.down = true;
    // Zero lets the next reconnect_lost pass try at once; only a failed attempt brings the 10 ms
    // pause.
    connection.retry_at = 0;
}

void LoadWorker::reconnect_lost(std::int64_t now) {
    for (std::uint32_t index = 0; index < connections_.size(); ++index) {
        auto& connection = connections_[index];
        if (!connection.down || now < connection.retry_at) {
            continue;
        }
        auto fd = connect_unix(options_.socket_path);
        if (!fd) {
            // Each refused attempt counts again, on top of the loss that led to it.
            ++totals_.closed;
            totals_.note_error(fd.error());
            connection.retry_at = now + reconnect_pause_nanos;
            continue;
        }
        connection.fd = std::move(*fd);
        connection.down = false;
        set_nonblocking(connection.fd.get());
        watch(index, false);
        send_requests(connection, connection.sent_at.size());
    }
}

}  // namespace vorn_loadgen
