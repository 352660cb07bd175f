/*
 * Turns the command line into a LoadOptions and renders the HTTP request that those options
 * describe. parse_load_options lets getopt_long split argv and hands each option to apply, which
 * checks the value and stores it, using number_arg for the numeric ones. The first failure ends
 * the parse, and its message travels back unchanged as the error. request_bytes works on the
 * finished options and asks has_header whether the user already supplied a host line.
 */
#include "load_options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace vorn_loadgen {

namespace {

constexpr const char* usage =
    "usage: vorn_loadgen --socket PATH [options]\n"
    "  -s, --socket PATH      Unix-domain socket of the server\n"
    "  -c, --connections N    keep-alive connections (64)\n"
    "  -t, --threads N        threads, one epoll loop each (1)\n"
    "  -p, --pipeline N       requests in flight per connection (1)\n"
    "  -d, --duration SECS    measured time (10)\n"
    "  -w, --warmup SECS      load before the measured time, not counted (0)\n"
    "      --drain SECS       wait for outstanding answers after the run (2)\n"
    "  -m, --method NAME      request method (GET)\n"
    "  -u, --target TARGET    request target (/)\n"
    "  -H, --header 'N: V'    extra request header, repeatable\n"
    "      --hold SECS        idle mode: one request per connection, then hold the\n"
    "                         connections open for SECS or until SIGINT/SIGTERM\n"
    "      --format text|kv   report layout (text)\n";

// The type of `low` selects the number type, and `low` itself is still accepted. The whole text
// must be consumed, so "10x" and an empty string fail, as does a number too large for the type.
template <typename Number>
std::expected<Number, std::string> number_arg(std::string_view name, std::string_view text,
                                              Number low) {
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low) {
        return std::unexpected("vorn_loadgen: bad value for --" + std::string{name} + ": " +
                               std::string{text});
    }
    return value;
}

// Matches only when the colon directly follows the name: for "host", the line "Host: a" matches
// but "Hostname: a" does not, because its fifth character is 'n'. The size test comes first so
// that the index stays inside the line.
bool has_header(const std::vector<std::string>& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const std::string& line) {
        return line.size() > name.size() && line[name.size()] == ':' &&
               std::ranges::equal(std::string_view{line}.substr(0, name.size()), name,
                                  [](unsigned char a, unsigned char b) {
                                      return std::tolower(a) == std::tolower(b);
                                  });
    });
}

// `name` serves only the error text of numeric options. A repeated option overwrites the earlier
// value, except for headers, which accumulate in order.
std::expected<void, std::string> apply(LoadOptions& options, int option, const char* name,
                                       std::string_view value) {
    // The literal passed as `low` must have the field's kind: 1 parses an int, 0.0 a double. On
    // failure the field keeps its previous value.
    auto set = [&](auto& field, auto low) -> std::expected<void, std::string> {
        auto parsed = number_arg(name, value, low);
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
        field = *parsed;
        return {};
    };
    switch (option) {
        case 's':
            options.socket_path = value;
            return {};
        case 'c':
            return set(options.connections, 1);
        case 't':
            return set(options.threads, 1);
        case 'p':
            return set(options.pipeline, 1);
        case 'd':
            return set(options.duration_secs, 0.001);
        case 'w':
            return set(options.warmup_secs, 0.0);
        // D, O and f are missing from the short option string, so they are reached only through
        // their long names.
        case 'D':
            return set(options.drain_secs, 0.0);
        case 'm':
            options.method = value;
            return {};
        case 'u':
            options.target = value;
            return {};
        case 'H':
            options.headers.emplace_back(value);
            return {};
        // hold_secs is an optional, so the number is parsed into a plain double first. Assigning
        // it switches idle mode on even for 0; after a failed parse the caller discards the
        // options anyway.
        case 'O': {
            double secs = 0;
            auto parsed = set(secs, 0.0);
            options.hold_secs = secs;
            return parsed;
        }
        case 'f':
            if (value != "text" && value != "kv") {
                return std::unexpected("vorn_loadgen: --format is text or kv");
            }
            options.format = value == "kv" ? OutputFormat::KeyValue : OutputFormat::Text;
            return {};
        // Both --help and the '?' that getopt_long returns for an unknown option or a lacking
        // argument end here.
        default:
            return std::unexpected(std::string{usage});
    }
}

}  // namespace

// With the default options this gives "GET / HTTP/1.1", "host: localhost" and an empty line, each
// ended by CRLF. No body is added.
std::string LoadOptions::request_bytes() const {
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    // HTTP/1.1 requires exactly one Host field, so the default is left out when the user gives
    // one.
    if (!has_header(headers, "host")) {
        request += "host: localhost\r\n";
    }
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    return request + "\r\n";
}

std::expected<LoadOptions, std::string> parse_load_options(int argc, char** argv) {
    static const option long_options[] = {{"socket", required_argument, nullptr, 's'},
                                          {"connections", required_argument, nullptr, 'c'},
                                          {"threads", required_argument, nullptr, 't'},
                                          {"pipeline", required_argument, nullptr, 'p'},
                                          {"duration", required_argument, nullptr, 'd'},
                                          {"warmup", required_argument, nullptr, 'w'},
                                          {"drain", required_argument, nullptr, 'D'},
                                          {"method", required_argument, nullptr, 'm'},
                                          {"target", required_argument, nullptr, 'u'},
                                          {"header", required_argument, nullptr, 'H'},
                                          {"hold", required_argument, nullptr, 'O'},
                                          {"format", required_argument, nullptr, 'f'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    LoadOptions options;
    // getopt keeps its position in a global, so resetting it lets each call scan from the first
    // argument.
    optind = 1;
    int index = 0;
    for (int option;
         (option = getopt_long(argc, argv, "s:c:t:p:d:w:m:u:H:h", long_options, &index)) != -1;) {
        // The name is looked up by option code because getopt_long sets `index` only for long
        // options; this way -c is also reported as --connections.
        const char* name = "";
        for (const auto& candidate : long_options) {
            if (candidate.val == option) {
                name = candidate.name;
            }
        }
        // optarg is null for an option without an argument, and a string_view cannot be built from
        // a null pointer.
        if (auto applied = apply(options, option, name, optarg ? optarg : ""); !applied) {
            return std::unexpected(applied.error());
        }
    }
    // Words left over after the options are rejected, and the socket path is the one setting
    // without a usable default.
    if (optind != argc || options.socket_path.empty()) {
        return std::unexpected(std::string{usage});
    }
    return options;
}

}  // namespace vorn_loadgen
