#pragma once

#include "latency_histogram.hpp"

#include <cstdint>
#include <string>

namespace vorn_loadgen {

// What one worker (or, merged, the whole run) counted. Throughput and latency cover only the
// measured window; the error counts and the request/response totals cover the whole run,
// warm-up and drain included, so that they can be checked against a server's own count.
struct LoadTotals {
    std::uint64_t responses = 0;  // complete responses inside the window
    std::uint64_t body_bytes = 0;
    LatencyHistogram latency;

    std::uint64_t requests_sent = 0;
    std::uint64_t responses_received = 0;
    std::uint64_t non_2xx = 0;
    std::uint64_t parse_errors = 0;
    std::uint64_t closed = 0;  // connections lost by the peer or refused on reconnect
    std::string first_error;

    std::uint64_t errors() const { return non_2xx + parse_errors + closed; }

    void note_error(const std::string& text) {
        if (first_error.empty()) {
            first_error = text;
        }
    }

    void merge(const LoadTotals& other) {
        responses += other.responses;
        body_bytes += other.body_bytes;
        latency.merge(other.latency);
        requests_sent += other.requests_sent;
        responses_received += other.responses_received;
        non_2xx += other.non_2xx;
        parse_errors += other.parse_errors;
        closed += other.closed;
        note_error(other.first_error);
    }
};

}  // namespace vorn_loadgen
