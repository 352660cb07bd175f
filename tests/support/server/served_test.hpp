#pragma once

#include "file_text.hpp"
#include "server_process.hpp"
#include "unix_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace vorn_test {

// One running server per test, ready before the test body starts.
class ServedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.wait_until_ready()) << "the server did not start; its standard error:\n"
                                               << server.stderr_text();
    }

    std::optional<HttpResponse> get(const std::string& target,
                                    const std::vector<std::string>& headers = {},
                                    const std::string& method = "GET") {
        return fetch(server.socket_path(), target, headers, method);
    }

    ServerProcess server;
};

// One running server shared by every test of a suite, for suites whose tests only ask: starting
// it is the slow part.
class SharedServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<ServerProcess>();
        ready_ = server_->wait_until_ready();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(ready_) << "the server did not start; its standard error:\n"
                            << server_->stderr_text();
    }

    static std::optional<HttpResponse> get(const std::string& target,
                                           const std::vector<std::string>& headers = {},
                                           const std::string& method = "GET") {
        return fetch(server_->socket_path(), target, headers, method);
    }

    static std::filesystem::path socket_path() { return server_->socket_path(); }

  private:
    static inline std::unique_ptr<ServerProcess> server_;
    static inline bool ready_ = false;
};

// The client's next response. When none comes, a test failure at the caller's line says why, and
// an empty response (status 0) stands in, so that the caller's own checks fail too.
inline HttpResponse next_response(UnixClient& client, bool head = false,
                                  std::source_location where = std::source_location::current()) {
    auto response = client.read_response(head);
    if (!response) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "no response: " << client.last_fault();
        return {};
    }
    return std::move(*response);
}

// Where the server's daily log files lie under its HOME.
inline std::filesystem::path server_log_dir(const ServerProcess& server) {
    return server.home() / "vorn/var/logs/vorn_browser_ui";
}

// Everything the server logged under its HOME, every daily file concatenated.
inline std::string server_log(const ServerProcess& server) {
    std::string text;
    auto dir = server_log_dir(server);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator{dir, ec}) {
        text += read_file(entry.path());
    }
    return text;
}

}  // namespace vorn_test
