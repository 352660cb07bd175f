// The way each answer leaves the connection before the loop's own send: which answers go from
// memory files or through pipes, and that every answer arrives whole, in order, however often
// a full socket sends it back to the loop.
#include "net/output_route.hpp"

#include "content/sealed_assets.hpp"
#include "pending_bytes.hpp"
#include "routes.hpp"
#include "socket_pair.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <string>

namespace vorn_browser_ui {
namespace {

using vorn_io_test::SocketPair;

std::size_t sealed_pipe_bytes() {
    const auto& sealed = sealed_catalogue();
    return sealed ? sealed->largest_body_bytes() : 0;
}

class OutputRouteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vorn_io_test::ignore_sigpipe(); }

    // A connection on its own copy of the pair's sending end, asked one request.
    std::unique_ptr<ConnectionState> asked(const SocketPair& sockets, std::string_view request) {
        auto connection = std::make_unique<ConnectionState>(::dup(sockets.sender()), resources);
        connection->http.receive(request);
        EXPECT_EQ(connection->http.advance(), HttpConnection::Next::write);
        return connection;
    }

    std::shared_ptr<const Router> router = build_router();
    DateCache date;
    WorkerResources resources{Serving{*router, date, sealed_pipe_bytes()}};
};

struct RouteCase {
    const char* name;
    const char* request;
    bool full_socket;   // the peer has not read what came before
    OutputRoute first;  // what the first routing says
};

void PrintTo(const RouteCase& route, std::ostream* out) {
    *out << route.name;
}

// Fills the socket to the brim; what went in.
std::string filled(SocketPair& sockets) {
    const std::string chunk(4096, 'f');
    std::string sent;
    for (ssize_t n = 0; (n = ::send(sockets.sender(), chunk.data(), chunk.size(), 0)) > 0;) {
        sent.append(chunk, 0, static_cast<std::size_t>(n));
    }
    return sent;
}

}  // namespace

void PrintTo(OutputRoute route, std::ostream* out) {
    constexpr std::array names{"done", "send_plain", "wait_writable", "failed"};
    *out << names.at(static_cast<std::size_t>(route));
}

namespace {

class EachAnswerTest : public OutputRouteTest, public testing::WithParamInterface<RouteCase> {};

// Drives the answer out as a loop would: room is made by reading whenever the route waits for
// it, and what the route leaves is sent plainly.
TEST_P(EachAnswerTest, TakesItsRouteAndArrivesWhole) {
    ASSERT_NE(sealed_pipe_bytes(), 0u) << "no sealed copy of the catalogue";
    SocketPair sockets{1 << 20};
    auto connection = asked(sockets, GetParam().request);
    std::string expected = GetParam().full_socket ? filled(sockets) : "";
    expected += pending_bytes(connection->http);
    std::string received;
    RoutedOutput routed = route_output(*connection, resources);
    EXPECT_EQ(routed.route, GetParam().first);
    for (int rounds = 0; routed.route == OutputRoute::wait_writable && rounds < 1000; ++rounds) {
        received += sockets.read_queued();
        routed = route_output(*connection, resources);
    }
    ASSERT_NE(routed.route, OutputRoute::failed) << routed.failure.message();
    if (routed.route == OutputRoute::send_plain) {
        std::string rest = pending_bytes(connection->http);
        received += sockets.read_queued();
        vorn_io_test::SlowReader reader{sockets.receiver(), rest.size(), 64 * 1024,
                                        std::chrono::microseconds{0}};
        sockets.send_plainly(rest);
        connection->http.written(rest.size());
        received += reader.finish();
    }
    EXPECT_FALSE(connection->http.has_output());
    EXPECT_FALSE(connection->spliced.active()) << "the pipe is not back in the pool";
    received += sockets.read_queued();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the answer arrived altered";
}

constexpr const char* page = "GET / HTTP/1.1\r\nx-forwarded-prefix: /admin\r\n\r\n";
constexpr const char* stylesheet = "GET /css/bootstrap.min.css HTTP/1.1\r\n\r\n";
constexpr bool full = true;
constexpr bool roomy = false;

INSTANTIATE_TEST_SUITE_P(
    Answers, EachAnswerTest,
    testing::Values(
        RouteCase{"page_from_its_file", page, roomy, OutputRoute::done},
        RouteCase{"page_on_a_full_socket", page, full, OutputRoute::send_plain},
        RouteCase{"small_body", "GET /health HTTP/1.1\r\n\r\n", roomy, OutputRoute::send_plain},
        RouteCase{"head_only", "HEAD / HTTP/1.1\r\n\r\n", roomy, OutputRoute::send_plain},
        RouteCase{"sealed_body_spliced", stylesheet, roomy, OutputRoute::done},
        RouteCase{"sealed_body_on_a_full_socket", stylesheet, full, OutputRoute::wait_writable}),
    [](const auto& info) { return std::string{info.param.name}; });

// A peer that has gone ends the connection, with the reason, and gives back the pipe.
TEST_F(OutputRouteTest, APeerThatHasGoneFailsTheConnection) {
    for (const char* request : {page, stylesheet}) {
        SocketPair sockets;
        auto connection = asked(sockets, request);
        sockets.close_receiver();
        RoutedOutput routed = route_output(*connection, resources);
        EXPECT_EQ(routed.route, OutputRoute::failed) << request;
        EXPECT_EQ(routed.failure, boost::system::errc::broken_pipe) << request;
        EXPECT_FALSE(connection->spliced.active()) << request;
    }
}

}  // namespace
}  // namespace vorn_browser_ui
