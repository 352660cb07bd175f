/*
 * Base fixture that starts one server process before a suite's first test and destroys it after
 * the last. SetUpTestSuite only records whether the server became ready; SetUp turns a failed
 * start into a failure of each test, with the server's standard error, and the test body is then
 * not run.
 */
#pragma once

#include "server_process.hpp"
#include "unix_client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn_content_test {

// One running program shared by every test of a suite: starting it is the slow part.
class ServedProgramTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        program_ = std::make_unique<vorn_test::ServerProcess>();
        ready_ = program_->wait_until_ready();
    }
    static void TearDownTestSuite() { program_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(ready_) << "the server did not start; its standard error:\n"
                            << program_->stderr_text();
    }

    static std::optional<vorn_test::HttpResponse> get(const std::string& target,
                                                      const std::vector<std::string>& headers = {},
                                                      const std::string& method = "GET") {
        // An answer to HEAD may announce a content-length with no body behind it, so the request
        // helper is told which method was used.
        return vorn_test::request_once(program_->socket_path(),
                                       vorn_test::get_request(target, headers, method),
                                       method == "HEAD");
    }

    static std::filesystem::path socket_path() { return program_->socket_path(); }

  private:
    static inline std::unique_ptr<vorn_test::ServerProcess> program_;
    static inline bool ready_ = false;
};

}  // namespace vorn_content_test
