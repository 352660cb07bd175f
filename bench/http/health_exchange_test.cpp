// exchange_health must read exactly one whole answer however it is cut into pieces, so that
// the bench tools leave connections idle with nothing unread, and must refuse answers it
// cannot frame instead of waiting for bytes that never come.
#include "health_exchange.hpp"
#include "unix_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vorn_bench::exchange_health;
using vorn_bench::Fd;

// The length of 15 is the exact size of {"status":"ok"}, the body that the cases append.
constexpr const char* ok_head =
    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 15\r\n\r\n";

// One scripted server answer and the outcome expected from the client.
struct ExchangeCase {
    // Also becomes the test's name suffix, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> pieces;  // written one by one, a pause between them
    // When false the connection stays open, so a client that wrongly waited for more bytes would
    // hang instead of seeing an end of input.
    bool close_after = false;         // the server closes after its last piece
    const char* error = nullptr;      // part of the expected error; nullptr: success
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ExchangeCase& exchange, std::ostream* out) {
    *out << exchange.name;
}

// Plays the server: reads the request head, then writes the pieces.
void answer(int fd, const ExchangeCase& exchange) {
    std::string request;
    char chunk[256];
    // The whole request is taken in before anything is answered, as a real server would do.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return;
        }
        request.append(chunk, static_cast<std::size_t>(got));
    }
    for (const auto& piece : exchange.pieces) {
        // The pause makes it likely that the client sees each piece in a separate read; without
        // it, the socket could merge them and the cuts would go untested.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A failed ASSERT returns from this function alone; the test body on the other thread goes
        // on.
        ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    // Shutting down the write side gives the client an end of input while the descriptor itself
    // stays with its owner in the test.
    if (exchange.close_after) {
        ::shutdown(fd, SHUT_WR);
    }
}

bool has_unread_bytes(int fd) {
    char byte = 0;
    // Peeks without waiting. An empty socket gives -1 and a closed one 0, so both count as nothing
    // unread.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
}

class HealthExchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(HealthExchange, ReadsOneWholeAnswerOrSaysWhyNot) {
    const ExchangeCase& exchange = GetParam();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Fd client{ends[0]};
    Fd server{ends[1]};
    // Declared after the two descriptors, so it is destroyed, and thereby joined, before they are.
    std::jthread peer{[&] { answer(server.get(), exchange); }};

    const auto result = exchange_health(client.get());
    // Joining first ensures the server has written its last piece, so the check for unread bytes
    // below cannot run too early.
    peer.join();

    if (exchange.error == nullptr) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(has_unread_bytes(client.get()));
    } else {
        ASSERT_FALSE(result);
        // Matches part of the message, since some errors carry the offending line or other detail
        // as well.
        EXPECT_NE(result.error().find(exchange.error), std::string::npos) << result.error();
    }
}

// The cut case splits the field name, the blank line and the body, and also mixes letter case and
// pads the length with blanks. The endless head is 17 + 17408 = 17425 bytes without a blank line,
// over the limit of 16384. The early close delivers 5 of the 15 promised body bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, HealthExchange,
    testing::Values(ExchangeCase{"in_one_piece", {std::string{ok_head} + R"({"status":"ok"})"}},
                    ExchangeCase{"cut_in_the_head_and_the_body",
                                 {"HTTP/1.1 200 OK\r\nContent-Le", "ngth:  15 \r\n\r", "\n{\"stat",
                                  "us\":\"ok\"}"}},
                    ExchangeCase{"empty_body", {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n"}},
                    ExchangeCase{"not_ok",
                                 {"HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\n\r\n"},
                                 false,
                                 "status 503"},
                    ExchangeCase{"no_length",
                                 {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"},
                                 false,
                                 "no Content-Length"},
                    ExchangeCase{"bad_length",
                                 {"HTTP/1.1 200 OK\r\ncontent-length: 1x\r\n\r\n"},
                                 false,
                                 "bad Content-Length"},
                    ExchangeCase{"not_http", {"SSH-2.0-OpenSSH\r\n\r\n"}, false, "not an HTTP/1.1"},
                    ExchangeCase{"closed_before_the_body_ends",
                                 {std::string{ok_head} + "{\"sta"},
                                 true,
                                 "closed before"},
                    ExchangeCase{"head_never_ends",
                                 {"HTTP/1.1 200 OK\r\n" + std::string(17 * 1024, 'x')},
                                 false,
                                 "over 16 KiB"}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

}  // namespace
