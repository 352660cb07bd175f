#pragma once

#include "server_process.hpp"
#include "unix_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorn_test {

// One running server per test, ready before the test body starts.
class ServedTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.wait_until_ready()) << server.stderr_text(); }

    std::optional<HttpResponse> get(const std::string& target,
                                    const std::vector<std::string>& headers = {},
                                    const std::string& method = "GET") {
        return request_once(server.socket_path(), get_request(target, headers, method),
                            method == "HEAD");
    }

    ServerProcess server;
};

// Everything the server logged under its HOME, every daily file concatenated.
inline std::string server_log(const ServerProcess& server) {
    std::string text;
    auto dir = server.home() / "vorn/var/logs/vorn_browser_ui";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator{dir, ec}) {
        text += read_file(entry.path());
    }
    return text;
}

}  // namespace vorn_test
