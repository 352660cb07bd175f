// A deliberately simple HTTP responder on a Unix socket that counts what it answers, so the load
// generator's own counts can be checked against a known truth. One thread, one epoll loop; every
// request head (requests have no body here) gets one small answer. On SIGTERM it prints
// "answered=N closes=M" and exits.
//
//   vorn_counting_stub SOCKET [--error-every N] [--omit-length] [--close-after N]
#include "unix_socket.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace {

using vorn_loadgen::Fd;

// Zero in either count switches that behaviour off, so the defaults give a stub that answers 200
// with a length and keeps its connections open.
struct StubOptions {
    std::string socket_path;
    unsigned long error_every = 0;  // every Nth answer is a 500
    bool omit_length = false;       // answers without Content-Length
    unsigned long close_after = 0;  // close each connection after N answers
};

// State of one connection between epoll wakeups. A Peer lives in the map under its own descriptor
// number, and close_peer destroys it.
struct Peer {
    Fd fd;
    std::string pending;  // bytes of a request head not complete yet
    unsigned long answered = 0;
};

// The event loop in run hands each ready descriptor to accept_peers or serve; serve cuts the input
// into requests, and answer builds and writes the replies. Everything runs on the calling thread,
// so the counters and the peer map need no locks.
class CountingStub {
  public:
    explicit CountingStub(StubOptions options) : options_{std::move(options)} {}

    int run();

  private:
    bool listen_on_socket();
    void accept_peers();
    void serve(Peer& peer);
    bool answer(Peer& peer, std::size_t requests);
    std::string response_for(unsigned long number) const;
    void close_peer(int fd);

    StubOptions options_;
    Fd listener_;
    Fd epoll_{::epoll_create1(EPOLL_CLOEXEC)};
    std::map<int, Peer> peers_;
    // Counts answers across every connection and also numbers them, which is what response_for
    // uses to pick the failing ones.
    unsigned long answered_ = 0;
    // Connections ended from this side after answer returned false. A client that hangs up first
    // is not counted.
    unsigned long closes_ = 0;
};

// The registration is level-triggered: bytes left unread wake the loop again, which is why serve
// can make do with one read per event.
void add_to_epoll(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

// Blocking write on a non-blocking socket: the stub's answers are tiny, so waiting is rare.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take part of the bytes, and the loop then carries on with the rest.
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EAGAIN) {
            // This wait has no timeout and holds up the whole thread, so no other connection is
            // served until this one can take more bytes.
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

int CountingStub::run() {
    if (!listen_on_socket()) {
        return 1;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // The signals must be blocked before they can be read from a signalfd; otherwise their default
    // action would end the process before the counts are printed.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    Fd signals{::signalfd(-1, &stops, SFD_CLOEXEC)};
    add_to_epoll(epoll_.get(), signals.get());
    add_to_epoll(epoll_.get(), listener_.get());
    // Printed once the socket is listening, so whoever started the stub can wait for this line
    // before connecting. The flush matters when stdout is a pipe, where the line would otherwise
    // stay in the buffer.
    std::printf("ready\n");
    std::fflush(stdout);
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int ready = ::epoll_wait(epoll_.get(), events.data(), events.size(), -1);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == signals.get()) {
                std::printf("answered=%lu closes=%lu\n", answered_, closes_);
                return 0;
            }
            if (fd == listener_.get()) {
                // Peers are looked up by number rather than through a pointer in the event, so a
                // descriptor without an entry is ignored.
                accept_peers();
            } else if (auto peer = peers_.find(fd); peer != peers_.end()) {
                serve(peer->second);
            }
        }
    }
}

bool CountingStub::listen_on_socket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name is unlinked before bind, because a socket file left by an earlier run would make
    // bind fail.
    std::strncpy(address.sun_path, options_.socket_path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(address.sun_path);
    listener_ = Fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 1024) != 0) {
        std::fprintf(stderr, "vorn_counting_stub: %s: %s\n", address.sun_path,
                     std::strerror(errno));
        return false;
    }
    return true;
}

void CountingStub::accept_peers() {
    // One wakeup can stand for several waiting clients, so accepting goes on until accept4 fails.
    // The listener has to be non-blocking, or the last call would hang the loop.
    for (int fd; (fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
        peers_[fd].fd = Fd{fd};
        add_to_epoll(epoll_.get(), fd);
    }
}

void CountingStub::serve(Peer& peer) {
    std::array<char, 16 * 1024> buffer{};
    const ssize_t got = ::read(peer.fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EAGAIN) {
        return;
    }
    if (got <= 0) {
        close_peer(peer.fd.get());
        return;
    }
    peer.pending.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t requests = 0;
    std::size_t start = 0;
    // Pipelined requests are counted together. The search covers bytes kept from earlier reads, so
    // a blank line split between two reads is still found.
    for (std::size_t end; (end = peer.pending.find("\r\n\r\n", start)) != std::string::npos;) {
        ++requests;
        start = end + 4;
    }
    // Drops the complete heads and keeps the unfinished tail: after one whole head followed by
    // "GET /he", those seven bytes stay for the next read.
    peer.pending.erase(0, start);
    if (requests > 0 && !answer(peer, requests)) {
        ++closes_;
        // The peer reference is dead after this call, so nothing may use it afterwards.
        close_peer(peer.fd.get());
    }
}

// Answers up to `requests` requests; false when the connection is to be closed now.
bool CountingStub::answer(Peer& peer, std::size_t requests) {
    std::string out;
    bool keep_open = true;
    for (std::size_t i = 0; i < requests && keep_open; ++i) {
        out += response_for(++answered_);
        ++peer.answered;
        // With close_after 2 and three pipelined requests, the second answer makes this false: the
        // loop ends, two answers are written and the third request is neither answered nor
        // counted.
        keep_open = options_.close_after == 0 || peer.answered < options_.close_after;
    }
    return write_all(peer.fd.get(), out) && keep_open;
}

std::string CountingStub::response_for(unsigned long number) const {
    // Numbers start at 1, so error_every 3 fails answers 3, 6, 9 and so on, whichever connection
    // they fall on.
    const bool fails = options_.error_every != 0 && number % options_.error_every == 0;
    std::string head = fails ? "HTTP/1.1 500 Internal Server Error\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "content-type: text/plain\r\n";
    if (!options_.omit_length) {
        // Must match the length of the body "hello" below.
        head += "content-length: 5\r\n";
    }
    return head + "\r\nhello";
}

// Takes the descriptor by value because erasing the entry destroys the Peer it was read from.
void CountingStub::close_peer(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    peers_.erase(fd);
}

bool parse_stub_options(int argc, char** argv, StubOptions& options) {
    if (argc < 2) {
        return false;
    }
    options.socket_path = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--omit-length") {
            // A flag that lacks its value fails the i + 1 check and ends in the usage error. The
            // value is consumed here, so the loop does not see it as a flag.
            options.omit_length = true;
        } else if ((flag == "--error-every" || flag == "--close-after") && i + 1 < argc) {
            (flag == "--error-every" ? options.error_every : options.close_after) =
                std::strtoul(argv[++i], nullptr, 10);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    StubOptions options;
    if (!parse_stub_options(argc, argv, options)) {
        std::fputs(
            "usage: vorn_counting_stub SOCKET [--error-every N] [--omit-length] "
            "[--close-after N]\n",
            stderr);
        return 2;
    }
    return CountingStub{std::move(options)}.run();
}
