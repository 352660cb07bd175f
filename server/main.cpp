#include "process/runtime.hpp"
#include "process/standard_streams.hpp"

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void ignore_sigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

[[noreturn]] void exit_with(int status, const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace

int main() {
    vorn_browser_ui::open_missing_standard_streams();
    // Writing to a peer that has gone must be an EPIPE for that connection, not the end of us.
    ignore_sigpipe();
    // Line-buffered whatever stdout is, so a supervisor reading a pipe sees the banner at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    auto outcome = vorn_browser_ui::run_on_runtime();
    if (!outcome) {
        const auto& error = outcome.error();
        if (error.kind == vorn_browser_ui::UiError::Kind::fatal) {
            exit_with(101, "vorn_browser_ui: fatal: " + error.message + "\n");
        }
        exit_with(1, "UI server error: " + error.message + "\n");
    }
    spdlog::shutdown();
    return 0;
}
