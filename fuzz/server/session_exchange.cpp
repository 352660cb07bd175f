/*
 * Plays the peer of one HttpConnection in memory, with no socket. The loop obeys advance(): a
 * write moves the pending output into the returned string, a read hands over the next piece of the
 * request, and a close ends the exchange. Once the bytes run out, the peer's end is reported a
 * single time. The connection is new for each call, while the router, date cache and scratch pool
 * persist between calls.
 */
#include "session_exchange.hpp"

#include "net/http_connection.hpp"
#include "routes.hpp"
#include "routing/router.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace vorn_fuzz {

namespace {

using vorn_browser_ui::HttpConnection;

// The sizes in which the bytes arrive, in turn: a request is cut at every kind of place.
constexpr std::array<std::size_t, 5> arrival_sizes{4096, 1, 7, 64, 100000};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "session exchange: %s\n", what);
    std::abort();
}

void take_output(HttpConnection& connection, std::string& received) {
    vorn_browser_ui::PendingOutput& output = connection.output();
    std::array<iovec, 2> pieces{};
    std::size_t count = output.unsent_pieces(pieces);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        received.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        bytes += pieces[i].iov_len;
    }
    // Reports all the gathered pieces as sent, so a partial write is not simulated here.
    connection.written(bytes);
}

}  // namespace

std::string serve_bytes(std::string_view request_bytes) {
    static const auto router = vorn_browser_ui::build_router();
    static vorn_browser_ui::DateCache date;
    // Shared by every input, as a worker's pool is by its connections: what one input leaves in
    // a scratch must not show in the next.
    static vorn_browser_ui::RequestScratchPool scratch_pool;
    HttpConnection connection{*router, date, scratch_pool};
    std::string received;
    std::size_t offered = 0;
    std::size_t arrivals = 0;
    bool ended = false;
    for (;;) {
        switch (connection.advance()) {
            case HttpConnection::Next::write:
                take_output(connection, received);
                break;
            case HttpConnection::Next::close:
                return received;
            case HttpConnection::Next::read:
                // With the end already reported there is nothing left to give, and without this
                // stop the loop could run for ever.
                if (ended) {
                    fail("asked for more input after the peer's end");
                }
                if (offered == request_bytes.size()) {
                    connection.receive_end();
                    ended = true;
                    break;
                }
                if (!connection.accepts_input()) {
                    fail("asked for input with a full buffer");
                }
                // The cap keeps the piece within the input: 5000 bytes arrive as 4096, 1, 7, 64
                // and then the remaining 832. At least one byte is left here, so a piece is not
                // empty.
                std::size_t size = std::min(arrival_sizes[arrivals++ % arrival_sizes.size()],
                                            request_bytes.size() - offered);
                connection.receive(request_bytes.substr(offered, size));
                offered += size;
                break;
        }
    }
}

}  // namespace vorn_fuzz
