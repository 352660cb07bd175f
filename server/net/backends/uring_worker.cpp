#include "net/backends/uring_worker.hpp"

#include "io/last_error.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cerrno>

namespace vorn_browser_ui {

namespace {

constexpr unsigned ring_entries = 4096;
// Received bytes are copied into the connection's own buffer at once, so the buffers are
// back in the ring within the same turn; enough for every connection of a busy turn.
constexpr unsigned buffer_count = 256;
constexpr unsigned buffer_bytes = 4 * 1024;
constexpr int buffer_group = 0;

}  // namespace

// What a completion is about: the low bits of its user data; the rest is the connection's
// address (or, for a dealt connection, its descriptor).
enum class UringWorker::Op : std::uint64_t {
    ignored = 0,  // cancellations, and what nothing waits for
    accept,
    wake,
    accept_pause,
    recv,
    send,
    dealt,      // a connection handed to this ring by the accepting one; the result is its fd
    deal_sent,  // the accepting ring's own completion of a hand-over
    writable,   // the socket of a spliced answer has room again
    resume,     // a connection's next turn, after answers that went out at once
};

namespace {

constexpr std::uint64_t op_bits = 4;
constexpr std::uint64_t op_mask = (1u << op_bits) - 1;

template <class Op>
std::uint64_t tag(Op op, const void* address = nullptr) {
    return reinterpret_cast<std::uint64_t>(address) | static_cast<std::uint64_t>(op);
}

template <class Op>
std::uint64_t tag_fd(Op op, int fd) {
    return (static_cast<std::uint64_t>(fd) << op_bits) | static_cast<std::uint64_t>(op);
}

}  // namespace

std::expected<std::unique_ptr<UringWorker>, std::error_code> UringWorker::create(Serving serving) {
    std::unique_ptr<UringWorker> worker{new UringWorker{serving}};
    io_uring_params params{};
    params.flags =
        IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_COOP_TASKRUN;
    if (int result = io_uring_queue_init_params(ring_entries, &worker->ring_, &params);
        result < 0) {
        return std::unexpected{os_error(-result)};
    }
    worker->ring_ready_ = true;
    if (std::error_code ec = worker->set_up_buffers()) {
        return std::unexpected{ec};
    }
    if (std::error_code ec = worker->wakeup_.open(0)) {
        return std::unexpected{ec};
    }
    worker->submit_wake_read();
    return worker;
}

UringWorker::~UringWorker() {
    // The ring first: it cancels what is in flight, so no completion can refer to a
    // connection any more.
    if (ring_ready_) {
        io_uring_queue_exit(&ring_);
    }
    connections_.clear();
    // After the ring is gone: nothing can still write into the buffers.
    if (buffers_) {
        ::munmap(buffers_, buffer_count * sizeof(io_uring_buf));
    }
    if (buffer_memory_) {
        ::munmap(buffer_memory_, std::size_t{buffer_count} * buffer_bytes);
    }
}

std::error_code UringWorker::set_up_buffers() {
    void* ring_memory = ::mmap(nullptr, buffer_count * sizeof(io_uring_buf), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring_memory == MAP_FAILED) {
        return last_error();
    }
    buffers_ = static_cast<io_uring_buf_ring*>(ring_memory);
    void* memory = ::mmap(nullptr, std::size_t{buffer_count} * buffer_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return last_error();
    }
    buffer_memory_ = static_cast<char*>(memory);
    io_uring_buf_ring_init(buffers_);
    io_uring_buf_reg registration{};
    registration.ring_addr = reinterpret_cast<std::uint64_t>(buffers_);
    registration.ring_entries = buffer_count;
    registration.bgid = buffer_group;
    if (int result = io_uring_register_buf_ring(&ring_, &registration, 0); result < 0) {
        return os_error(-result);
    }
    for (unsigned id = 0; id < buffer_count; ++id) {
        io_uring_buf_ring_add(buffers_, buffer_memory_ + std::size_t{id} * buffer_bytes,
                              buffer_bytes, static_cast<unsigned short>(id),
                              io_uring_buf_ring_mask(buffer_count), static_cast<int>(id));
    }
    io_uring_buf_ring_advance(buffers_, buffer_count);
    return {};
}

void UringWorker::accept_on(int listener, std::vector<UringWorker*> dealing_to) {
    listener_ = listener;
    dealer_.deal_to(std::move(dealing_to));
    submit_accept();
}

void UringWorker::run() {
    while (!wakeup_.stopping()) {
        int result = io_uring_submit_and_wait(&ring_, 1);
        if (result < 0 && result != -EINTR && result != -EBUSY && result != -EAGAIN) {
            break;
        }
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

io_uring_sqe* UringWorker::next_sqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    while (sqe == nullptr) {
        // The queue is full for this turn: hand it to the kernel and take a fresh one.
        io_uring_submit(&ring_);
        sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
}

void UringWorker::submit_accept() {
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_multishot_accept(sqe, listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    io_uring_sqe_set_data64(sqe, tag(Op::accept));
    accepting_ = true;
}

void UringWorker::submit_wake_read() {
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_read(sqe, wakeup_.fd(), &wake_count_, sizeof(wake_count_), 0);
    io_uring_sqe_set_data64(sqe, tag(Op::wake));
}

void UringWorker::submit_accept_pause() {
    accept_pause_.tv_sec = 0;
    accept_pause_.tv_nsec = std::chrono::nanoseconds{AcceptBackoff::pause}.count();
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_timeout(sqe, &accept_pause_, 0, 0);
    io_uring_sqe_set_data64(sqe, tag(Op::accept_pause));
}

void UringWorker::submit_recv(Connection& connection) {
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_recv_multishot(sqe, connection.fd.get(), nullptr, 0, 0);
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = buffer_group;
    io_uring_sqe_set_data64(sqe, tag(Op::recv, &connection));
    connection.loop.receiving = true;
}

void UringWorker::submit_send(Connection& connection) {
    PlainSend& send = connection.loop.send;
    send.prepare(connection.http.output());
    io_uring_sqe* sqe = next_sqe();
    if (send.one_piece()) {
        io_uring_prep_send(sqe, connection.fd.get(), send.piece().iov_base, send.piece().iov_len,
                           MSG_NOSIGNAL);
    } else {
        io_uring_prep_sendmsg(sqe, connection.fd.get(), send.message(), MSG_NOSIGNAL);
    }
    io_uring_sqe_set_data64(sqe, tag(Op::send, &connection));
    connection.loop.sending = true;
}

void UringWorker::submit_cancel(std::uint64_t user_data) {
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_cancel64(sqe, user_data, 0);
    io_uring_sqe_set_data64(sqe, tag(Op::ignored));
}

void UringWorker::submit_turn(Connection& connection, Op op) {
    io_uring_sqe* sqe = next_sqe();
    if (op == Op::writable) {
        io_uring_prep_poll_add(sqe, connection.fd.get(), POLLOUT);
    } else {
        io_uring_prep_nop(sqe);
    }
    io_uring_sqe_set_data64(sqe, tag(op, &connection));
    connection.loop.sending = true;
    connection.loop.waiting_for_room = op == Op::writable;
}

void UringWorker::handle(const io_uring_cqe& cqe) {
    auto op = static_cast<Op>(cqe.user_data & op_mask);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the user data carries the address back
    auto* connection = reinterpret_cast<Connection*>(cqe.user_data & ~op_mask);
    switch (op) {
        case Op::ignored:
            return;
        case Op::accept:
            on_accepted(cqe);
            return;
        case Op::wake:
            if (!wakeup_.stopping()) {
                submit_wake_read();
            }
            return;
        case Op::accept_pause:
            accept_backoff_.resume();
            if (!accepting_) {
                submit_accept();
            }
            return;
        case Op::recv:
            on_received(*connection, cqe);
            return;
        case Op::send:
            on_sent(*connection, cqe);
            return;
        case Op::dealt:
            if (cqe.res >= 0) {
                adopt(cqe.res);
            }
            return;
        case Op::writable:
        case Op::resume:
            on_turn(*connection);
            return;
        case Op::deal_sent:
            // The other ring could not take it (it is not running yet): serve it here.
            if (cqe.res < 0) {
                adopt(static_cast<int>(cqe.user_data >> op_bits));
            }
            return;
    }
}

void UringWorker::on_accepted(const io_uring_cqe& cqe) {
    if (!(cqe.flags & IORING_CQE_F_MORE)) {
        accepting_ = false;
    }
    if (cqe.res >= 0) {
        deal(cqe.res);
    } else if (cqe.res != -ECANCELED) {
        on_accept_failed(cqe);
        return;
    }
    if (!accepting_ && !accept_backoff_.paused() && !wakeup_.stopping()) {
        submit_accept();
    }
}

// The pause is the ring's timeout; the multishot accept is cancelled meanwhile, else it would
// keep completing with the same error.
void UringWorker::on_accept_failed(const io_uring_cqe& cqe) {
    AcceptBackoff::Next next = accept_backoff_.failed(-cqe.res);
    if (next == AcceptBackoff::Next::accept_again) {
        if (!accepting_) {
            submit_accept();
        }
        return;
    }
    if (accepting_) {
        submit_cancel(tag(Op::accept));
    }
    if (next == AcceptBackoff::Next::pause) {
        submit_accept_pause();
    }
}

void UringWorker::deal(int fd) {
    UringWorker& target = dealer_.next(fd);
    if (&target == this) {
        adopt(fd);
        return;
    }
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_msg_ring(sqe, target.ring_.ring_fd, static_cast<unsigned>(fd), tag(Op::dealt), 0);
    io_uring_sqe_set_data64(sqe, tag_fd(Op::deal_sent, fd));
}

void UringWorker::adopt(int fd) {
    static_assert(alignof(Connection) >= (1u << op_bits), "a tag's operation bits must be free");
    drive(connections_.add(std::make_unique<Connection>(fd, resources_)));
}

void UringWorker::on_received(Connection& connection, const io_uring_cqe& cqe) {
    Flags& flags = connection.loop;
    if (!(cqe.flags & IORING_CQE_F_MORE)) {
        flags.receiving = false;
        flags.cancel_requested = false;
    }
    if (cqe.res > 0) {
        unsigned id = cqe.flags >> IORING_CQE_BUFFER_SHIFT;
        if (!connection.closed) {
            connection.http.receive({buffer_memory_ + std::size_t{id} * buffer_bytes,
                                     static_cast<std::size_t>(cqe.res)});
        }
        recycle_buffer(id);
        // A full input buffer stops the receiving until the requests in it are answered.
        if (!connection.closed && flags.receiving && !flags.cancel_requested &&
            !connection.http.accepts_input()) {
            flags.cancel_requested = true;
            submit_cancel(tag(Op::recv, &connection));
        }
    } else if (cqe.res == 0) {
        connection.http.receive_end();
    } else if (cqe.res != -ENOBUFS && cqe.res != -ECANCELED && !connection.closed) {
        close_connection(connection, socket_error(-cqe.res));
    }
    carry_on(connection);
}

void UringWorker::on_sent(Connection& connection, const io_uring_cqe& cqe) {
    connection.loop.sending = false;
    if (!connection.closed) {
        if (cqe.res < 0) {
            close_connection(connection, socket_error(-cqe.res));
        } else {
            connection.http.written(static_cast<std::size_t>(cqe.res));
        }
    }
    carry_on(connection);
}

void UringWorker::on_turn(Connection& connection) {
    connection.loop.sending = false;
    connection.loop.waiting_for_room = false;
    carry_on(connection);
}

// After a completion: a new turn for the connection, or its end.
void UringWorker::carry_on(Connection& connection) {
    if (connection.closed) {
        release_if_done(connection);
        return;
    }
    drive(connection);
}

bool UringWorker::read_more(Connection& connection) {
    if (!connection.loop.receiving && connection.http.accepts_input()) {
        submit_recv(connection);
    }
    return false;
}

bool UringWorker::send_plain(Connection& connection) {
    submit_send(connection);
    return false;
}

void UringWorker::wait_writable(Connection& connection) {
    submit_turn(connection, Op::writable);
}

void UringWorker::next_turn(Connection& connection) {
    submit_turn(connection, Op::resume);
}

void UringWorker::close(Connection& connection, const boost::system::error_code& reason) {
    close_connection(connection, reason);
    release_if_done(connection);
}

void UringWorker::close_connection(Connection& connection,
                                   const boost::system::error_code& reason) {
    if (!connection.close(reason)) {
        return;
    }
    Flags& flags = connection.loop;
    if (flags.receiving && !flags.cancel_requested) {
        flags.cancel_requested = true;
        submit_cancel(tag(Op::recv, &connection));
    }
    // A peer that never reads would never make room: the wait ends only when cancelled.
    if (flags.waiting_for_room) {
        submit_cancel(tag(Op::writable, &connection));
    }
    // Operations still in flight hold the socket open until they complete.
    connection.fd.reset();
    connections_.retire(connection);
}

void UringWorker::release_if_done(Connection& connection) {
    if (connection.closed && !connection.loop.receiving && !connection.loop.sending) {
        connections_.free(connection);
    }
}

void UringWorker::recycle_buffer(unsigned id) {
    io_uring_buf_ring_add(buffers_, buffer_memory_ + std::size_t{id} * buffer_bytes, buffer_bytes,
                          static_cast<unsigned short>(id), io_uring_buf_ring_mask(buffer_count), 0);
    io_uring_buf_ring_advance(buffers_, 1);
}

}  // namespace vorn_browser_ui
