/*
 * Speaks raw HTTP/1 over the server's Unix socket and checks how a connection is kept, closed or
 * refused. Most tests send hand-written bytes through a UnixClient, read the answers in order, and
 * then either send another request to show that the connection is still in step or call
 * server_closed to show that it ended. Limits are tested from both sides, with the largest input
 * served and the smallest one refused. The last test starts its own server, as it needs another
 * log level, and reads the log after the stop.
 */
#include "served_test.hpp"
#include "server_closed.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace vorn_test {
namespace {

using namespace std::chrono_literals;

// Exactly 61 bytes, the Content-Length the HEAD answer is checked for below; a longer version
// string changes both.
constexpr const char* health_body =
    R"({"service":"vorn_browser_ui","status":"ok","version":"0.1.0"})";
// The 24 bytes an HTTP/2 client sends first on a connection.
constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

using ConnectionTest = ServedTest;

TEST_F(ConnectionTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    UnixClient client{server.socket_path()};
    // Sent in one piece, so the server finds four requests waiting. The expected answers differ
    // from each other (200, 404, length 142, length 61 without a body), so a swapped order shows.
    client.send(get_request("/health") + get_request("/nowhere") +
                get_request("/.well-known/dovovodizez.json") + get_request("/health", {}, "HEAD"));
    EXPECT_EQ(next_response(client).status, 200);
    EXPECT_EQ(next_response(client).status, 404);
    EXPECT_EQ(next_response(client).header("content-length"), "142");
    // The flag is needed because a HEAD answer announces 61 bytes that never follow; a reader that
    // waited for them would take the next response for the body.
    EXPECT_EQ(next_response(client, true).header("content-length"), "61");
    // Still open afterwards, for as long as the client keeps it.
    client.send(get_request("/health"));
    EXPECT_EQ(next_response(client).body, health_body);
}

// No write holds more than one byte, so the request line, the field names and the CRLF pairs can
// all arrive split, and the server has to keep its parsing state between reads.
TEST_F(ConnectionTest, ByteAtATimeRequestIsServed) {
    UnixClient client{server.socket_path()};
    for (char byte : get_request("/health")) {
        client.send(std::string(1, byte));
    }
    EXPECT_EQ(next_response(client).body, health_body);
}

TEST_F(ConnectionTest, CloseIsHonouredAfterTheResponse) {
    struct Case {
        std::string request;
        bool closes;
        // The exact value expected, where nullopt means that the field must be absent: an HTTP/1.1
        // connection that stays open is not announced, while an HTTP/1.0 one is confirmed with
        // keep-alive.
        std::optional<std::string> connection_header;
    };
    const std::vector<Case> cases{
        {"GET /health HTTP/1.0\r\n\r\n", true, "close"},
        {"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "keep-alive"},
        {"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true, "close"},
        {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new connection for each case, as two of the four leave theirs closed.
        UnixClient client{server.socket_path()};
        client.send(c.request);
        auto response = client.read_response();
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->body, health_body);
        EXPECT_EQ(response->header("connection"), c.connection_header) << c.request;
        if (c.closes) {
            EXPECT_TRUE(server_closed(client)) << c.request;
        } else {
            // A second answer on the same connection is the proof that it was kept; the header
            // alone would only promise it.
            client.send(get_request("/health"));
            EXPECT_EQ(next_response(client).status, 200) << c.request;
        }
    }
}

TEST_F(ConnectionTest, Http2PrefaceIsRefusedWithoutAByte) {
    UnixClient client{server.socket_path()};
    client.send(std::string{preface});
    EXPECT_TRUE(server_closed(client));
    // The refusal costs that connection only.
    EXPECT_EQ(get("/health")->status, 200);
}

TEST_F(ConnectionTest, PartOfThePrefaceWaitsForMore) {
    // Silence is the expected result, so the client gets a short time limit of its own to keep the
    // test quick.
    UnixClient client{server.socket_path(), 300ms};
    // The first ten bytes are "PRI * HTTP", which can still become the full preface, so the server
    // may neither answer nor close yet.
    client.send(std::string{preface.substr(0, 10)});
    const auto rest = client.read_to_end();
    EXPECT_EQ(rest.bytes, "");
    EXPECT_FALSE(rest.closed);
}

TEST_F(ConnectionTest, MethodPriWithoutThePrefaceIsPlainHttp1) {
    // Shares only "PRI " with the preface and departs from it at the fifth byte, "/" instead of
    // "*". It must then go through the ordinary router, which knows /health but not this method,
    // hence 405 and not a silent close.
    auto response = request_once(server.socket_path(), "PRI /health HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405);
}

TEST_F(ConnectionTest, MalformedRequestGets400AndACloseOthersGoOn) {
    // Opened before the bad requests and used only after them, to show that a connection already
    // open outlives the refusals on others.
    UnixClient idle{server.socket_path()};
    for (std::string bad : {"GARBAGE\r\n\r\n", "GET /health HTTP/9.9\r\n\r\n",
                            "GET /health HTTP/1.1\r\nBad Header\r\n\r\n",
                            "GET /health HTTP/1.1\r\nContent-Length: x\r\n\r\n"}) {
        UnixClient client{server.socket_path()};
        client.send(bad);
        auto response = client.read_response();
        ASSERT_TRUE(response) << bad;
        EXPECT_EQ(response->status, 400) << bad;
        EXPECT_TRUE(server_closed(client)) << bad;
    }
    EXPECT_EQ(get("/health")->status, 200);
    idle.send(get_request("/health"));
    EXPECT_EQ(next_response(idle).status, 200);
}

TEST_F(ConnectionTest, OversizedHeadIsRefusedWith431) {
    struct Case {
        std::string name;
        std::string request;
    };
    std::string many_fields;
    // There is no Host field in this request, so the count is exactly 101, one more than the
    // hundred served in the next test. All the fields together take only 1506 bytes, so it is
    // their number and not their size that brings the 431.
    for (int i = 0; i < 101; ++i) {
        many_fields += "x-field-" + std::to_string(i) + ": v\r\n";
    }
    // The last case never sends the blank line that ends a head, so the server has to refuse on
    // what it has read so far instead of waiting for the end.
    const std::vector<Case> cases{
        {"long head",
         "GET /health HTTP/1.1\r\nx-long: " + std::string(70 * 1024, 'a') + "\r\n\r\n"},
        {"101 fields", "GET /health HTTP/1.1\r\n" + many_fields + "\r\n"},
        {"endless head", "GET /health HTTP/1.1\r\nx-long: " + std::string(200 * 1024, 'a')},
    };
    for (const auto& c : cases) {
        UnixClient client{server.socket_path()};
        try {
            client.send(c.request);
        } catch (const std::exception&) {
            // The server may close before taking everything; its answer is still readable.
        }
        auto response = client.read_response();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, 431) << c.name;
        EXPECT_TRUE(server_closed(client)) << c.name;
    }
}

TEST_F(ConnectionTest, HundredFieldsAndMegabyteBodyAreServed) {
    std::string fields;
    // With Host these make 100 fields, the most that is shown to be served.
    for (int i = 0; i < 99; ++i) {
        fields += "x-field-" + std::to_string(i) + ": v\r\n";
    }
    UnixClient client{server.socket_path()};
    client.send("GET /health HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
    EXPECT_EQ(next_response(client).status, 200);
    // The body is exactly the announced 1048576 bytes, and a request follows it directly. Were the
    // body left unread or read short, the remaining "b" bytes would be parsed as the start of that
    // request and the second answer would not be the health document.
    client.send("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
                std::string(1024 * 1024, 'b') + get_request("/health"));
    EXPECT_EQ(next_response(client).body, health_body);
    EXPECT_EQ(next_response(client).body, health_body);
}

TEST_F(ConnectionTest, ChunkedBodyIsDiscarded) {
    UnixClient client{server.socket_path()};
    // One chunk of five bytes, the zero chunk and an empty trailer section, with the next request
    // right behind. Its 404 shows that the server found the exact end of the body.
    client.send(
        "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n0\r\n\r\n" +
        get_request("/nowhere"));
    EXPECT_EQ(next_response(client).status, 200);
    EXPECT_EQ(next_response(client).status, 404);
}

// A Transfer-Encoding that does not end in chunked leaves the body's length unknown: read as
// bodiless, the body would be answered as the next request on the connection.
TEST_F(ConnectionTest, TransferEncodingThatHidesTheBodysLengthIsRefusedAndCloses) {
    struct Case {
        std::string version;
        std::string codings;
        int status;
    };
    // Some of these do end in chunked and are refused all the same: a coding before it (gzip),
    // chunked given twice, and chunked in an HTTP/1.0 request.
    const std::vector<Case> cases{
        {"HTTP/1.1", "gzip", 400},          {"HTTP/1.1", "identity", 400},
        {"HTTP/1.1", "chunked, gzip", 400}, {"HTTP/1.1", "xchunked", 400},
        {"HTTP/1.1", "\"chunked\"", 400},   {"HTTP/1.1", "chunked, chunked", 400},
        {"HTTP/1.1", "chunked;q=1", 400},   {"HTTP/1.1", "", 400},
        {"HTTP/1.1", "gzip, chunked", 400}, {"HTTP/1.0", "chunked", 400},
    };
    // Stands where the body would be, so a server that took the POST as bodiless would find a
    // complete request here.
    const std::string smuggled = "GET /css/bootstrap-icons.min.css HTTP/1.1\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " with Transfer-Encoding: " + c.codings);
        UnixClient client{server.socket_path()};
        // Keep-alive is asked for so that the close checked below comes from the refusal, even in
        // the HTTP/1.0 case, where closing is otherwise the default.
        client.send("POST /health " + c.version + "\r\nHost: x\r\nTransfer-Encoding: " + c.codings +
                    "\r\nConnection: keep-alive\r\n\r\n" + smuggled);
        auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_TRUE(server_closed(client));
    }
}

TEST_F(ConnectionTest, ChunkedRequestAnswersAndStaysOpen) {
    // Letter case, spaces around the value and an empty list element before it make no difference:
    // each of these has to be read as plain chunked.
    for (std::string codings : {"chunked", "CHUNKED", " chunked ", ", chunked"}) {
        SCOPED_TRACE("Transfer-Encoding: " + codings);
        UnixClient client{server.socket_path()};
        client.send("GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + codings +
                    "\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + get_request("/health"));
        EXPECT_EQ(next_response(client).body, health_body);
        EXPECT_EQ(next_response(client).body, health_body);
    }
}

// The trailer section is held to the head's limits, and a field too large for the parser's
// field store once ended the whole process.
TEST_F(ConnectionTest, OversizedTrailerIsRefusedWith431AndOthersGoOn) {
    std::string many_fields;
    // As with the head, the count decides: the 101 fields come to 1708 bytes, far less than the
    // other cases send.
    for (int i = 0; i < 101; ++i) {
        many_fields += "x-trailer-" + std::to_string(i) + ": v\r\n";
    }
    const std::vector<std::pair<std::string, std::string>> cases{
        {"65534-byte value", "X: " + std::string(65534, 'v') + "\r\n"},
        {"65534-byte name", std::string(65534, 'n') + ": v\r\n"},
        {"101 fields", many_fields},
        {"endless trailer", "X: " + std::string(200 * 1024, 'v')},
    };
    for (const auto& [name, trailer] : cases) {
        SCOPED_TRACE(name);
        UnixClient client{server.socket_path()};
        try {
            // The zero chunk ends the data, so what follows it is the trailer section. The last
            // CRLF is the blank line that closes the section, except in the endless case: there it
            // only ends the field's line, and the server must answer without having seen the
            // section's end.
            client.send(
                "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "0\r\n" +
                trailer + "\r\n");
        } catch (const std::exception&) {
            // The server may close before taking everything; its answer is still readable.
        }
        auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 431);
        EXPECT_TRUE(server_closed(client));
        // Asked on a new connection within the loop, so that if a case brings the server down, the
        // trace names that case.
        EXPECT_EQ(get("/health")->status, 200);
    }
}

// Only the head decides: trailer fields are read, bounded and dropped.
TEST_F(ConnectionTest, TrailerFieldsChangeNothing) {
    UnixClient client{server.socket_path()};
    // Two of these fields would leave a visible mark if they were obeyed: x-forwarded-prefix in
    // the page's base address, and Connection: close in the response's connection header and in
    // the end of the connection.
    client.send(
        "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
        "x-forwarded-prefix: //evil.example\r\nConnection: close\r\n"
        "Origin: http://evil.example\r\n\r\n");
    auto page = client.read_response();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<base href=\"/\">"), std::string::npos);
    EXPECT_EQ(page->body.find("evil.example"), std::string::npos);
    EXPECT_EQ(page->header("connection"), std::nullopt);
    // The connection stays open.
    client.send(get_request("/health"));
    EXPECT_EQ(next_response(client).body, health_body);
}

TEST_F(ConnectionTest, BodyOverAMegabyteEndsTheConnection) {
    UnixClient client{server.socket_path()};
    // One byte over the 1048576 that are served, and no body is sent at all: the announced length
    // must be enough for the 413.
    client.send("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n");
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_TRUE(server_closed(client));
}

TEST_F(ConnectionTest, ExpectContinueGetsTheGoAhead) {
    UnixClient client{server.socket_path()};
    client.send(
        "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    // Read before any of the body is sent, since a client that waits for the go-ahead would
    // otherwise wait forever. The flag is set because an interim 100 has no body; the real answer
    // comes after "abc".
    auto interim = client.read_response(true);
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    client.send("abc");
    EXPECT_EQ(next_response(client).body, health_body);
}

TEST_F(ConnectionTest, PeerVanishingMidRequestHarmsNoOne) {
    {
        // Announces 100 bytes and sends three, so the client leaves while the server is still
        // reading the body.
        UnixClient client{server.socket_path()};
        client.send("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
    }
    {
        // Here the request is complete but its answer is never read, so the client may be gone
        // while the server is still writing.
        UnixClient client{server.socket_path()};
        client.send(get_request("/css/bootstrap.min.css"));
    }
    EXPECT_EQ(get("/health")->status, 200);
}

// Framing fields that two readers of the same bytes could take in different ways. Each request
// carries a request hidden where one of the readings would find it; whatever the server does,
// that request is never answered: it refuses the framing (400 and a close, the connection still
// open on the client's side), or it reads the body as sent and answers only the visible request
// that follows.
TEST_F(ConnectionTest, AmbiguousFramingNeverAnswersTheHiddenRequest) {
    const std::string hidden = "GET /css/bootstrap-icons.min.css HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string length = std::to_string(hidden.size());
    // Read as chunked, the body ends after the first five bytes and the hidden request comes next;
    // read by a Content-Length of 59 (5 + 54), the hidden request is part of the body.
    const std::string chunked_hidden = "0\r\n\r\n" + hidden;
    std::ostringstream chunk_holding_hidden;
    // Chunk sizes are hexadecimal, so the 54 bytes are written as 36. In decimal, "54" would mean
    // 84 bytes and the chunk would run past its end.
    chunk_holding_hidden << std::hex << hidden.size() << "\r\n" << hidden << "\r\n0\r\n\r\n";
    enum class Outcome { refused, served };
    struct Case {
        std::string name;
        std::string fields;
        std::string body;
        Outcome outcome;
    };
    // Repeated fields count as one comma-separated list, so order matters: an empty line before
    // chunked is served, one after it is refused. Two lengths are accepted only if they are equal;
    // with 5 and 59, one reading would stop after "hello" and leave the hidden request next in
    // line.
    const std::vector<Case> cases{
        {"Content-Length then chunked",
         "Content-Length: " + std::to_string(chunked_hidden.size()) +
             "\r\nTransfer-Encoding: chunked\r\n",
         chunked_hidden, Outcome::refused},
        {"chunked then Content-Length",
         "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(chunked_hidden.size()) +
             "\r\n",
         chunked_hidden, Outcome::refused},
        {"two differing Content-Length fields",
         "Content-Length: 5\r\nContent-Length: " + std::to_string(5 + hidden.size()) + "\r\n",
         "hello" + hidden, Outcome::refused},
        {"Content-Length list 5, 6", "Content-Length: 5, 6\r\n", "hello" + hidden,
         Outcome::refused},
        {"Content-Length list of one length twice",
         "Content-Length: " + length + ", " + length + "\r\n", hidden, Outcome::served},
        {"two equal Content-Length fields",
         "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n", hidden,
         Outcome::served},
        {"gzip and chunked on two lines",
         "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunked_hidden,
         Outcome::refused},
        {"chunked and gzip on two lines",
         "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", chunked_hidden,
         Outcome::refused},
        {"chunked on two lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
         chunked_hidden, Outcome::refused},
        {"identity and chunked on two lines",
         "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", chunked_hidden,
         Outcome::refused},
        {"chunked and an empty line", "Transfer-Encoding: chunked\r\nTransfer-Encoding: \r\n",
         chunked_hidden, Outcome::refused},
        {"an empty line and chunked", "Transfer-Encoding: \r\nTransfer-Encoding: chunked\r\n",
         chunk_holding_hidden.str(), Outcome::served},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnixClient client{server.socket_path()};
        // The visible request follows in every case, so a served body must be followed by the 404
        // for /nowhere, with no answer in between.
        client.send("GET /health HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + c.body +
                    get_request("/nowhere"));
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(next_response(client).status, 400);
            EXPECT_TRUE(server_closed(client));
        } else {
            EXPECT_EQ(next_response(client).body, health_body);
            EXPECT_EQ(next_response(client).status, 404);
        }
    }
}

TEST(ConnectionDiagnostics, ConnectionErrorsAreLoggedAtDebug) {
    // The level is read from the environment at the start, so this test runs its own server
    // instead of using the fixture's.
    ServerProcess server{{{"SPDLOG_LEVEL", "debug"}}};
    ASSERT_TRUE(server.wait_until_ready());
    {
        UnixClient client{server.socket_path()};
        client.send(std::string{preface});
        EXPECT_TRUE(server_closed(client));
    }
    {
        UnixClient client{server.socket_path()};
        client.send(get_request("/health"));
        // The answer is read before the client goes, so the connection ends between requests,
        // which is the clean end checked below.
        client.read_response();
    }
    ASSERT_EQ(server.stop(SIGTERM), 0);
    std::string log = server_log(server);
    EXPECT_NE(log.find("\t0\t-\tUI connection error: HTTP/2 is not supported\n"), std::string::npos)
        << log;
    // A clean end emits nothing.
    EXPECT_EQ(log.find("UI connection error: end of stream"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn_test
