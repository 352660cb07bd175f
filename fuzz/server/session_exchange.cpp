#include "session_exchange.hpp"

#include "http/router.hpp"
#include "http/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <cstdlib>

namespace vorn_fuzz {

namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The client side: writes everything, ends its sending half, and reads until the session
// closes, at the same time, so that a large answer never waits on a full socket buffer.
asio::awaitable<void> feed(Socket& client, std::string_view bytes) {
    co_await asio::async_write(client, asio::buffer(bytes.data(), bytes.size()), as_result);
    boost::system::error_code ignored;
    client.shutdown(asio::socket_base::shutdown_send, ignored);
}

asio::awaitable<void> drain(Socket& client, std::string& received) {
    char chunk[65536];
    for (;;) {
        auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), as_result);
        received.append(chunk, n);
        if (ec)
            co_return;
    }
}

asio::awaitable<void> serve(Socket server, std::shared_ptr<const vorn_browser_ui::Router> router,
                            std::shared_ptr<vorn_browser_ui::HttpDate> date) {
    vorn_browser_ui::Session session{std::move(server), std::move(router), std::move(date)};
    co_await session.run();
}

}  // namespace

std::string serve_bytes(std::string_view request_bytes) {
    static const auto router = vorn_browser_ui::build_router();
    static const auto date = std::make_shared<vorn_browser_ui::HttpDate>();
    asio::io_context context{1};
    Socket client{context};
    Socket server{context};
    asio::local::connect_pair(client, server);
    std::string received;
    asio::co_spawn(context, serve(std::move(server), router, date), asio::detached);
    asio::co_spawn(context, feed(client, request_bytes), asio::detached);
    asio::co_spawn(context, drain(client, received), asio::detached);
    context.run();
    return received;
}

}  // namespace vorn_fuzz
