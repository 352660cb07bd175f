#pragma once

#include "load_options.hpp"
#include "load_totals.hpp"
#include "monotonic_clock.hpp"
#include "response_parser.hpp"
#include "unix_socket.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn_loadgen {

// When the phases of a run end, shared by every worker so their windows coincide.
struct LoadSchedule {
    std::int64_t measure_start = 0;
    std::int64_t measure_end = 0;
    std::int64_t drain_end = 0;
};

// One thread's share of the connections, driven by an epoll loop of its own: keeps `pipeline`
// requests in flight on each connection until the window ends, then awaits the answers still
// outstanding. A lost connection is counted and replaced, so the load stays at C connections.
class LoadWorker {
  public:
    LoadWorker(const LoadOptions& options, std::vector<Fd> connections, LoadSchedule schedule);

    LoadTotals run();

  private:
    struct Connection {
        Fd fd;
        ResponseParser parser;
        std::vector<std::int64_t> sent_at;  // ring of send times, one per request in flight
        std::size_t oldest = 0;
        std::size_t in_flight = 0;
        std::string unsent;  // request bytes the socket did not take yet
        bool awaiting_write = false;
        bool down = false;
        std::int64_t retry_at = 0;
    };

    void watch(std::uint32_t index, bool want_write);
    void on_event(std::uint32_t index, std::uint32_t events);
    void read_responses(Connection& connection);
    void complete(Connection& connection, const ResponseParser::Response& response,
                  std::int64_t now);
    void send_requests(Connection& connection, std::size_t count);
    void flush_unsent(Connection& connection);
    void lose(Connection& connection, const std::string& why);
    void drop(Connection& connection);
    void reconnect_lost(std::int64_t now);
    bool in_window(std::int64_t now) const {
        return now >= schedule_.measure_start && now < schedule_.measure_end;
    }

    const LoadOptions& options_;
    LoadSchedule schedule_;
    std::string request_;
    Fd epoll_;
    std::vector<Connection> connections_;
    std::vector<char> read_buffer_;
    std::string batch_;
    std::size_t in_flight_ = 0;
    bool draining_ = false;
    LoadTotals totals_;
};

}  // namespace vorn_loadgen
