// The limit of the I/O loop on this machine: a server on the loop vorn_browser_ui's io_uring
// workers use (one ring per CPU it may run on, the first accepting and dealing connections out
// with MSG_RING, multishot receives into a provided-buffer ring, answers as send submissions,
// one io_uring_enter per turn) that does no HTTP work at all. Every request is answered with
// the same bytes, read from a file at start; a request is counted at each blank line that ends
// a head, so it serves GET requests without bodies only. Answers of 8 KiB or more go out by
// sendfile from a memory file of the ring's own, as ours sends its page. What ours reaches
// against this server is what its own code costs; what this server reaches against nginx is
// as far as any server on the same loop could go here (bench/io_floor.sh runs the three).
//
//   vorn_io_floor SOCKET ANSWER_FILE
#include "process/available_processors.hpp"
#include "unix_socket.hpp"

#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vorn_bench;

constexpr unsigned ring_entries = 4096;
constexpr unsigned buffer_count = 256;
constexpr unsigned buffer_bytes = 4 * 1024;
constexpr std::size_t file_answer_bytes = 8 * 1024;

std::expected<std::string, std::string> load_answer(const char* path) {
    std::ifstream in{path, std::ios::binary};
    std::string answer{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    if (!in.good() && !in.eof()) {
        return std::unexpected(std::string{"cannot read "} + path);
    }
    return answer;
}

// A ring's own memory file holding a large answer: one shared by the rings would have their
// sends contend on its pages' reference counts, which ours avoids with per-worker files.
std::expected<Fd, std::string> answer_file(const std::string& answer) {
    Fd file{::memfd_create("vorn-io-floor", MFD_CLOEXEC)};
    if (!file ||
        ::write(file.get(), answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
        return std::unexpected(std::string{"memfd: "} + std::strerror(errno));
    }
    // As ours: no access time stamped by every sendfile.
    ::fcntl(file.get(), F_SETFL, O_NOATIME);
    return file;
}

std::expected<Fd, std::string> listen_unix(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        return std::unexpected("socket path too long: " + path);
    }
    Fd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ::unlink(path.c_str());
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        return std::unexpected(path + ": " + std::strerror(errno));
    }
    return listener;
}

enum class Op : std::uint64_t { accept = 1, dealt, recv, send, ignored };
constexpr std::uint64_t op_mask = 7;

struct alignas(8) Connection {
    int fd = -1;
    // Heads received and not yet answered, and how far into "\r\n\r\n" the input stands.
    unsigned waiting = 0;
    unsigned head_end_matched = 0;
    std::size_t answer_sent = 0;
    bool sending = false;
    bool receiving = false;

    void count_heads(const char* data, std::size_t size) {
        static constexpr std::string_view head_end{"\r\n\r\n"};
        for (const char* end = data + size; data != end; ++data) {
            if (*data == head_end[head_end_matched]) {
                if (++head_end_matched == head_end.size()) {
                    ++waiting;
                    head_end_matched = 0;
                }
            } else {
                head_end_matched = *data == '\r' ? 1 : 0;
            }
        }
    }
};

std::uint64_t tag(Op op, const Connection* connection = nullptr) {
    return reinterpret_cast<std::uint64_t>(connection) | static_cast<std::uint64_t>(op);
}

class FloorRing {
  public:
    explicit FloorRing(const std::string& answer) : answer_{answer} {}
    FloorRing(const FloorRing&) = delete;
    FloorRing& operator=(const FloorRing&) = delete;
    ~FloorRing();

    // On the thread that runs the ring: io_uring takes submissions from its maker only.
    std::expected<void, std::string> set_up();
    void accept_on(int listener, std::vector<FloorRing*> dealing_to);
    [[noreturn]] void run();
    int ring_fd() const { return ring_.ring_fd; }

  private:
    io_uring_sqe* next_sqe();
    void handle(const io_uring_cqe& cqe);
    void deal(int fd);
    void arm_receive(Connection& connection);
    void on_received(Connection& connection, const io_uring_cqe& cqe);
    void on_sent(Connection& connection, const io_uring_cqe& cqe);
    void answer_next(Connection& connection);
    void send_rest(Connection& connection);
    void close_if_done(Connection& connection);

    const std::string& answer_;
    Fd answer_file_;
    io_uring ring_{};
    bool ring_made_ = false;
    io_uring_buf_ring* buffers_ = nullptr;
    std::vector<char> buffer_memory_;
    std::vector<FloorRing*> dealing_to_;
    std::size_t next_dealt_ = 0;
};

FloorRing::~FloorRing() {
    if (ring_made_) {
        io_uring_queue_exit(&ring_);
    }
    if (buffers_ != nullptr) {
        ::munmap(buffers_, buffer_count * sizeof(io_uring_buf));
    }
}

std::expected<void, std::string> FloorRing::set_up() {
    io_uring_params params{};
    params.flags =
        IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_COOP_TASKRUN;
    if (int result = io_uring_queue_init_params(ring_entries, &ring_, &params); result < 0) {
        return std::unexpected(std::string{"io_uring: "} + std::strerror(-result));
    }
    ring_made_ = true;
    if (answer_.size() >= file_answer_bytes) {
        auto file = answer_file(answer_);
        if (!file) {
            return std::unexpected(file.error());
        }
        answer_file_ = std::move(*file);
    }
    void* ring_memory = ::mmap(nullptr, buffer_count * sizeof(io_uring_buf), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring_memory == MAP_FAILED) {
        return std::unexpected(std::string{"mmap: "} + std::strerror(errno));
    }
    buffers_ = static_cast<io_uring_buf_ring*>(ring_memory);
    buffer_memory_.resize(std::size_t{buffer_count} * buffer_bytes);
    io_uring_buf_ring_init(buffers_);
    io_uring_buf_reg registration{};
    registration.ring_addr = reinterpret_cast<std::uint64_t>(buffers_);
    registration.ring_entries = buffer_count;
    if (int result = io_uring_register_buf_ring(&ring_, &registration, 0); result < 0) {
        return std::unexpected(std::string{"buffer ring: "} + std::strerror(-result));
    }
    for (unsigned id = 0; id < buffer_count; ++id) {
        io_uring_buf_ring_add(buffers_, &buffer_memory_[std::size_t{id} * buffer_bytes],
                              buffer_bytes, static_cast<unsigned short>(id),
                              io_uring_buf_ring_mask(buffer_count), static_cast<int>(id));
    }
    io_uring_buf_ring_advance(buffers_, buffer_count);
    return {};
}

void FloorRing::accept_on(int listener, std::vector<FloorRing*> dealing_to) {
    dealing_to_ = std::move(dealing_to);
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_multishot_accept(sqe, listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    io_uring_sqe_set_data64(sqe, tag(Op::accept));
}

void FloorRing::run() {
    for (;;) {
        io_uring_submit_and_wait(&ring_, 1);
        unsigned head = 0;
        unsigned seen = 0;
        io_uring_cqe* cqe = nullptr;
        io_uring_for_each_cqe(&ring_, head, cqe) {
            handle(*cqe);
            ++seen;
        }
        io_uring_cq_advance(&ring_, seen);
    }
}

io_uring_sqe* FloorRing::next_sqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    while (sqe == nullptr) {
        io_uring_submit(&ring_);
        sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
}

void FloorRing::handle(const io_uring_cqe& cqe) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the user data carries the address back
    auto* connection = reinterpret_cast<Connection*>(cqe.user_data & ~op_mask);
    switch (static_cast<Op>(cqe.user_data & op_mask)) {
        case Op::accept:
            if (cqe.res >= 0) {
                deal(cqe.res);
            }
            return;
        case Op::dealt:
            arm_receive(*new Connection{cqe.res});
            return;
        case Op::recv:
            on_received(*connection, cqe);
            return;
        case Op::send:
            on_sent(*connection, cqe);
            return;
        case Op::ignored:
            return;
    }
}

void FloorRing::deal(int fd) {
    FloorRing* target = dealing_to_[next_dealt_++ % dealing_to_.size()];
    if (target == this) {
        arm_receive(*new Connection{fd});
        return;
    }
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_msg_ring(sqe, target->ring_fd(), static_cast<unsigned>(fd), tag(Op::dealt), 0);
    io_uring_sqe_set_data64(sqe, tag(Op::ignored));
}

void FloorRing::arm_receive(Connection& connection) {
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_recv_multishot(sqe, connection.fd, nullptr, 0, 0);
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = 0;
    io_uring_sqe_set_data64(sqe, tag(Op::recv, &connection));
    connection.receiving = true;
}

void FloorRing::on_received(Connection& connection, const io_uring_cqe& cqe) {
    bool more = (cqe.flags & IORING_CQE_F_MORE) != 0;
    if (cqe.res > 0) {
        unsigned id = cqe.flags >> IORING_CQE_BUFFER_SHIFT;
        char* buffer = &buffer_memory_[std::size_t{id} * buffer_bytes];
        connection.count_heads(buffer, static_cast<std::size_t>(cqe.res));
        io_uring_buf_ring_add(buffers_, buffer, buffer_bytes, static_cast<unsigned short>(id),
                              io_uring_buf_ring_mask(buffer_count), 0);
        io_uring_buf_ring_advance(buffers_, 1);
    }
    if (!more) {
        // Out of buffers the receive ends and is armed again; at the end of input or on an
        // error the connection goes once its last send is back.
        if (cqe.res == -ENOBUFS || cqe.res > 0) {
            arm_receive(connection);
        } else {
            connection.receiving = false;
            close_if_done(connection);
            return;
        }
    }
    if (!connection.sending) {
        answer_next(connection);
    }
}

void FloorRing::on_sent(Connection& connection, const io_uring_cqe& cqe) {
    connection.sending = false;
    if (cqe.res > 0) {
        connection.answer_sent += static_cast<std::size_t>(cqe.res);
        if (connection.answer_sent < answer_.size()) {
            send_rest(connection);
            return;
        }
    }
    if (cqe.res < 0 || !connection.receiving) {
        close_if_done(connection);
        return;
    }
    answer_next(connection);
}

void FloorRing::answer_next(Connection& connection) {
    while (connection.waiting > 0 && !connection.sending) {
        --connection.waiting;
        connection.answer_sent = 0;
        if (answer_file_) {
            off_t offset = 0;
            ssize_t sent = ::sendfile(connection.fd, answer_file_.get(), &offset, answer_.size());
            if (sent == static_cast<ssize_t>(answer_.size())) {
                continue;
            }
            connection.answer_sent = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        }
        send_rest(connection);
    }
}

void FloorRing::send_rest(Connection& connection) {
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_send(sqe, connection.fd, answer_.data() + connection.answer_sent,
                       answer_.size() - connection.answer_sent, MSG_NOSIGNAL);
    io_uring_sqe_set_data64(sqe, tag(Op::send, &connection));
    connection.sending = true;
}

void FloorRing::close_if_done(Connection& connection) {
    if (connection.receiving || connection.sending) {
        return;
    }
    ::close(connection.fd);
    delete &connection;
}

// Makes one ring per CPU the process may run on (as many as the server's workers), each on its
// own thread, and lets the first accept.
int serve(int listener, const std::string& answer) {
    const std::size_t count = vorn_browser_ui::available_processors();
    std::vector<std::unique_ptr<FloorRing>> rings;
    for (std::size_t i = 0; i < count; ++i) {
        rings.push_back(std::make_unique<FloorRing>(answer));
    }
    std::vector<FloorRing*> all;
    all.reserve(count);
    for (auto& ring : rings) {
        all.push_back(ring.get());
    }
    std::latch made{static_cast<std::ptrdiff_t>(count)};
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            if (auto ready = all[i]->set_up(); !ready) {
                std::fprintf(stderr, "vorn_io_floor: %s\n", ready.error().c_str());
                std::_Exit(1);
            }
            made.arrive_and_wait();
            if (i == 0) {
                all[0]->accept_on(listener, all);
            }
            all[i]->run();
        });
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vorn_io_floor SOCKET ANSWER_FILE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    auto answer = load_answer(argv[2]);
    if (!answer) {
        std::fprintf(stderr, "vorn_io_floor: %s\n", answer.error().c_str());
        return 1;
    }
    auto listener = listen_unix(argv[1]);
    if (!listener) {
        std::fprintf(stderr, "vorn_io_floor: %s\n", listener.error().c_str());
        return 1;
    }
    return serve(listener->get(), *answer);
}
