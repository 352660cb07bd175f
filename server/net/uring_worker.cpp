#include "net/uring_worker.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>

namespace vorn_browser_ui {

namespace {

constexpr unsigned ring_entries = 4096;
// Received bytes are copied into the connection's own buffer at once, so the buffers are
// back in the ring within the same turn; enough for every connection of a busy turn.
constexpr unsigned buffer_count = 256;
constexpr unsigned buffer_bytes = 4 * 1024;
constexpr int buffer_group = 0;

std::error_code errno_error(int error_number) {
    return {error_number, std::system_category()};
}

boost::system::error_code connection_error(int negative_result) {
    return {-negative_result, boost::system::system_category()};
}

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
    writable,   // the socket of a zero-copy answer has room again
    resume,     // a connection's next turn, after an answer that went out at once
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

struct alignas(1u << op_bits) UringWorker::Connection {
    Connection(int socket, const Serving& serving, RequestScratchPool& scratch_pool)
        : fd{socket}, http{serving.router, serving.date, scratch_pool} {}

    UniqueFd fd;
    HttpConnection http;
    // The multishot receive is armed until its last completion (one without the MORE flag).
    bool receiving = false;
    bool cancel_requested = false;
    // A send, a wait for room or a next turn is in flight.
    bool sending = false;
    bool waiting_for_room = false;
    bool closed = false;
    // Read by the kernel while the send is in flight.
    msghdr message{};
    std::array<iovec, 2> pieces{};
    ZeroCopyOutput zero_copy;
};

std::expected<std::unique_ptr<UringWorker>, std::error_code> UringWorker::create(Serving serving) {
    std::unique_ptr<UringWorker> worker{new UringWorker{serving}};
    io_uring_params params{};
    params.flags =
        IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_COOP_TASKRUN;
    if (int result = io_uring_queue_init_params(ring_entries, &worker->ring_, &params);
        result < 0) {
        return std::unexpected{errno_error(-result)};
    }
    worker->ring_ready_ = true;
    if (std::error_code ec = worker->set_up_buffers()) {
        return std::unexpected{ec};
    }
    worker->wake_ = UniqueFd{::eventfd(0, EFD_CLOEXEC)};
    if (!worker->wake_) {
        return std::unexpected{errno_error(errno)};
    }
    worker->submit_wake_read();
    return worker;
}

UringWorker::UringWorker(Serving serving)
    : serving_{serving}, pipes_{make_pipe_pool(serving.pipe_bytes)} {}

UringWorker::~UringWorker() {
    // The ring first: it cancels what is in flight, so no completion can refer to a
    // connection any more.
    if (ring_ready_) {
        io_uring_queue_exit(&ring_);
    }
    close_all();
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
        return errno_error(errno);
    }
    buffers_ = static_cast<io_uring_buf_ring*>(ring_memory);
    void* memory = ::mmap(nullptr, std::size_t{buffer_count} * buffer_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return errno_error(errno);
    }
    buffer_memory_ = static_cast<char*>(memory);
    io_uring_buf_ring_init(buffers_);
    io_uring_buf_reg registration{};
    registration.ring_addr = reinterpret_cast<std::uint64_t>(buffers_);
    registration.ring_entries = buffer_count;
    registration.bgid = buffer_group;
    if (int result = io_uring_register_buf_ring(&ring_, &registration, 0); result < 0) {
        return errno_error(-result);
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
    dealing_to_ = std::move(dealing_to);
    submit_accept();
}

void UringWorker::request_stop() {
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof(one));
}

void UringWorker::run() {
    while (!stopping_) {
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
    io_uring_prep_read(sqe, wake_.get(), &wake_count_, sizeof(wake_count_), 0);
    io_uring_sqe_set_data64(sqe, tag(Op::wake));
}

void UringWorker::submit_accept_pause() {
    accept_paused_ = true;
    accept_pause_.tv_sec = 0;
    accept_pause_.tv_nsec = std::chrono::nanoseconds{accept_error_pause}.count();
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
    connection.receiving = true;
}

// One piece goes as a plain send, which spares the kernel copying in and checking a message
// header and a vector; two pieces (a head and a large body) as one sendmsg.
void UringWorker::submit_send(Connection& connection) {
    PendingOutput& output = connection.http.output();
    std::size_t count = output.unsent_pieces(connection.pieces);
    io_uring_sqe* sqe = next_sqe();
    if (count == 1) {
        io_uring_prep_send(sqe, connection.fd.get(), connection.pieces[0].iov_base,
                           connection.pieces[0].iov_len, MSG_NOSIGNAL);
    } else {
        connection.message = msghdr{};
        connection.message.msg_iov = connection.pieces.data();
        connection.message.msg_iovlen = count;
        io_uring_prep_sendmsg(sqe, connection.fd.get(), &connection.message, MSG_NOSIGNAL);
    }
    io_uring_sqe_set_data64(sqe, tag(Op::send, &connection));
    connection.sending = true;
}

void UringWorker::submit_cancel(std::uint64_t user_data) {
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_cancel64(sqe, user_data, 0);
    io_uring_sqe_set_data64(sqe, tag(Op::ignored));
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
            if (!stopping_) {
                submit_wake_read();
            }
            return;
        case Op::accept_pause:
            accept_paused_ = false;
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
    if (!accepting_ && !accept_paused_ && !stopping_) {
        submit_accept();
    }
}

// Out of descriptors the listener stays readable: stop accepting for a while.
void UringWorker::on_accept_failed(const io_uring_cqe& cqe) {
    int error_number = -cqe.res;
    if (error_number == EAGAIN || error_number == EINTR || error_number == ECONNABORTED) {
        if (!accepting_) {
            submit_accept();
        }
        return;
    }
    report_accept_error(error_number);
    if (accepting_) {
        submit_cancel(tag(Op::accept));
    }
    if (!accept_paused_) {
        submit_accept_pause();
    }
}

void UringWorker::deal(int fd) {
    tune_accepted_socket(fd);
    UringWorker* target = dealing_to_[next_dealt_++ % dealing_to_.size()];
    if (target == this) {
        adopt(fd);
        return;
    }
    io_uring_sqe* sqe = next_sqe();
    io_uring_prep_msg_ring(sqe, target->ring_.ring_fd, static_cast<unsigned>(fd), tag(Op::dealt),
                           0);
    io_uring_sqe_set_data64(sqe, tag_fd(Op::deal_sent, fd));
}

void UringWorker::adopt(int fd) {
    auto* connection = new Connection{fd, serving_, scratch_pool_};
    connections_.insert(connection);
    drive(*connection);
}

void UringWorker::on_received(Connection& connection, const io_uring_cqe& cqe) {
    if (!(cqe.flags & IORING_CQE_F_MORE)) {
        connection.receiving = false;
        connection.cancel_requested = false;
    }
    if (cqe.res > 0) {
        unsigned id = cqe.flags >> IORING_CQE_BUFFER_SHIFT;
        if (!connection.closed) {
            connection.http.receive({buffer_memory_ + std::size_t{id} * buffer_bytes,
                                     static_cast<std::size_t>(cqe.res)});
        }
        recycle_buffer(id);
        // A full input buffer stops the receiving until the requests in it are answered.
        if (!connection.closed && connection.receiving && !connection.cancel_requested &&
            !connection.http.accepts_input()) {
            connection.cancel_requested = true;
            submit_cancel(tag(Op::recv, &connection));
        }
    } else if (cqe.res == 0) {
        connection.http.receive_end();
    } else if (cqe.res != -ENOBUFS && cqe.res != -ECANCELED && !connection.closed) {
        close_connection(connection, connection_error(cqe.res));
    }
    if (connection.closed) {
        release_if_done(connection);
        return;
    }
    drive(connection);
}

void UringWorker::on_sent(Connection& connection, const io_uring_cqe& cqe) {
    connection.sending = false;
    if (!connection.closed) {
        if (cqe.res < 0) {
            close_connection(connection, connection_error(cqe.res));
        } else {
            connection.http.written(static_cast<std::size_t>(cqe.res));
        }
    }
    if (connection.closed) {
        release_if_done(connection);
        return;
    }
    drive(connection);
}

// Moves the connection on as far as it goes without waiting: at most one answer per turn,
// since its send completes in a later one.
void UringWorker::drive(Connection& connection) {
    if (connection.closed || connection.sending) {
        return;
    }
    try {
        switch (connection.http.advance()) {
            case HttpConnection::Next::read:
                if (!connection.receiving && connection.http.accepts_input()) {
                    submit_recv(connection);
                }
                return;
            case HttpConnection::Next::write:
                if (send_from_file(connection)) {
                    return;
                }
                if (connection.zero_copy.active() ||
                    connection.zero_copy.start(connection.http.output(), pipes_, heads_)) {
                    pump_zero_copy(connection);
                    return;
                }
                submit_send(connection);
                return;
            case HttpConnection::Next::close:
                close_connection(connection, connection.http.end_reason());
                release_if_done(connection);
                return;
        }
    } catch (const std::exception& fault) {
        report_connection_fault(&fault);
    } catch (...) {
        report_connection_fault(nullptr);
    }
    close_connection(connection, {});
    release_if_done(connection);
}

// An answer kept in a file goes out by one direct system call, like a sealed body below; what
// a full socket did not take follows the ordinary way. False: not an answer for a file.
bool UringWorker::send_from_file(Connection& connection) {
    auto outcome = answer_files_.send(connection.fd.get(), connection.http);
    if (!outcome) {
        close_connection(connection, {outcome.error().value(), boost::system::system_category()});
        release_if_done(connection);
        return true;
    }
    switch (*outcome) {
        case AnswerFiles::Outcome::sent:
            next_request(connection);
            return true;
        case AnswerFiles::Outcome::sent_part:
            submit_send(connection);
            return true;
        case AnswerFiles::Outcome::not_taken:
            return false;
    }
    return false;
}

// A sealed body goes out through a pipe by direct system calls (as fast as the ring's splice,
// and simpler); the ring only waits for room when the socket is full.
void UringWorker::pump_zero_copy(Connection& connection) {
    auto outcome = connection.zero_copy.pump(connection.fd.get(), connection.http);
    if (!outcome) {
        close_connection(connection, {outcome.error().value(), boost::system::system_category()});
        release_if_done(connection);
        return;
    }
    switch (*outcome) {
        case ZeroCopyOutput::Outcome::sent:
            next_request(connection);
            return;
        case ZeroCopyOutput::Outcome::wait_writable:
            submit_turn(connection, Op::writable);
            return;
        case ZeroCopyOutput::Outcome::send_plainly:
            submit_send(connection);
            return;
    }
}

// After an answer sent by direct system calls: a next request already buffered waits for the
// next turn, as after an ordinary send; without one there is only the receive to arm, now.
void UringWorker::next_request(Connection& connection) {
    if (connection.http.has_buffered_input()) {
        submit_turn(connection, Op::resume);
        return;
    }
    drive(connection);
}

void UringWorker::submit_turn(Connection& connection, Op op) {
    io_uring_sqe* sqe = next_sqe();
    if (op == Op::writable) {
        io_uring_prep_poll_add(sqe, connection.fd.get(), POLLOUT);
    } else {
        io_uring_prep_nop(sqe);
    }
    io_uring_sqe_set_data64(sqe, tag(op, &connection));
    connection.sending = true;
    connection.waiting_for_room = op == Op::writable;
}

void UringWorker::on_turn(Connection& connection) {
    connection.sending = false;
    connection.waiting_for_room = false;
    if (connection.closed) {
        release_if_done(connection);
        return;
    }
    drive(connection);
}

void UringWorker::close_connection(Connection& connection, boost::system::error_code reason) {
    if (connection.closed) {
        return;
    }
    connection.closed = true;
    connection.zero_copy.stop();
    report_connection_end(reason);
    if (connection.http.ends_with_shutdown()) {
        ::shutdown(connection.fd.get(), SHUT_WR);
    }
    if (connection.receiving && !connection.cancel_requested) {
        connection.cancel_requested = true;
        submit_cancel(tag(Op::recv, &connection));
    }
    // A peer that never reads would never make room: the wait ends only when cancelled.
    if (connection.waiting_for_room) {
        submit_cancel(tag(Op::writable, &connection));
    }
    // Operations still in flight hold the socket open until they complete.
    connection.fd.reset();
    connections_.erase(&connection);
    closing_.insert(&connection);
}

void UringWorker::release_if_done(Connection& connection) {
    if (connection.closed && !connection.receiving && !connection.sending) {
        closing_.erase(&connection);
        delete &connection;
    }
}

void UringWorker::recycle_buffer(unsigned id) {
    io_uring_buf_ring_add(buffers_, buffer_memory_ + std::size_t{id} * buffer_bytes, buffer_bytes,
                          static_cast<unsigned short>(id), io_uring_buf_ring_mask(buffer_count), 0);
    io_uring_buf_ring_advance(buffers_, 1);
}

// At the stop, once the ring is gone: the connections are dropped, not drained, and so is
// the memory of those that were closed but still waited for their last completions.
void UringWorker::close_all() {
    for (Connection* connection : connections_) {
        delete connection;
    }
    connections_.clear();
    for (Connection* connection : closing_) {
        delete connection;
    }
    closing_.clear();
}

}  // namespace vorn_browser_ui
