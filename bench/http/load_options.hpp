#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vorn_loadgen {

enum class OutputFormat { Text, KeyValue };

// Everything the generator is told on its command line.
struct LoadOptions {
    std::string socket_path;
    int connections = 64;
    int threads = 1;
    int pipeline = 1;  // requests in flight per connection
    double duration_secs = 10;
    double warmup_secs = 0;
    double drain_secs = 2;  // how long outstanding answers are awaited after the run
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::string> headers;  // "name: value", sent as given
    std::optional<double> hold_secs;   // idle mode: one request per connection, then hold
    OutputFormat format = OutputFormat::Text;

    bool bodiless_answers() const { return method == "HEAD"; }
    // The request as written on the wire, once.
    std::string request_bytes() const;
};

// Parses argv; the error is a message for standard error (the usage text for --help).
std::expected<LoadOptions, std::string> parse_load_options(int argc, char** argv);

}  // namespace vorn_loadgen
