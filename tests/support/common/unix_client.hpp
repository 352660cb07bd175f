#pragma once

#include "response_framer.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn_test {

// A blocking client on a Unix-domain stream socket, with a receive time-out so that a test
// never hangs on a server that stays silent.
class UnixClient {
  public:
    explicit UnixClient(const std::filesystem::path& socket_path,
                        std::chrono::milliseconds timeout = std::chrono::seconds{5});
    ~UnixClient();
    UnixClient(UnixClient&& other) noexcept;
    UnixClient(const UnixClient&) = delete;
    UnixClient& operator=(const UnixClient&) = delete;

    void send(const std::string& bytes);
    // Reads one response, framed by response_framer; for a response to HEAD pass head = true (no
    // body follows). Returns nullopt when the connection ends or times out before a whole
    // response arrived, or when what arrived is not HTTP.
    std::optional<HttpResponse> read_response(bool head = false);
    // Why the last read_response() gave nothing.
    const std::string& last_fault() const { return fault_; }
    // What read_to_end() found: the bytes that arrived, and whether the server closed the
    // connection (end of input or a reset) rather than the read time-out running out.
    struct Rest {
        std::string bytes;
        bool closed = false;
    };
    // Reads until the server closes the connection or the read time-out runs out.
    Rest read_to_end();
    void shutdown_write();
    int fd() const { return fd_; }

  private:
    // How the last fill() ended.
    enum class Read { data, closed, timed_out };
    Read fill();  // reads more bytes into buffer_

    int fd_ = -1;
    std::string buffer_;
    std::string fault_;
};

// Sends one request on a fresh connection and reads its response.
std::optional<HttpResponse> request_once(const std::filesystem::path& socket_path,
                                         const std::string& raw_request, bool head = false);

// Sends "<method> <target>" with the extra header lines on a fresh connection and reads its
// response (without a body for HEAD).
std::optional<HttpResponse> fetch(const std::filesystem::path& socket_path,
                                  const std::string& target,
                                  const std::vector<std::string>& headers = {},
                                  const std::string& method = "GET");

// "GET <target> HTTP/1.1" with Host and the given extra header lines (each "name: value").
std::string get_request(const std::string& target, const std::vector<std::string>& headers = {},
                        const std::string& method = "GET");

}  // namespace vorn_test
