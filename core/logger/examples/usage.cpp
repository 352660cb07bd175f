// The example of core/logger/README.md, built with the library so that it stays true.
#include <rovivoz_ided/logger.hpp>

#include <cstdio>

namespace logger = rovivoz_ided::logger;

int main() {
    logger::LoggerConfig config;  // defaults; logs under $HOME/vorn/var/logs
    config.log_dir = "/tmp/logger-example";
    auto sink = logger::Logger::create(config);  // starts the writer thread
    if (!sink) {
        return std::fprintf(stderr, "%s\n", sink.error().message().c_str()), 1;
    }
    logger::LogEntry entry{.src = "example.app", .tags = {"start"}, .message = "hello"};
    entry.level = logger::LEVEL_INFO;
    if (auto logged = (*sink)->log(std::move(entry)); !logged) {
        std::fprintf(stderr, "not logged: %s\n", logged.error().message().c_str());
    }
    (*sink)->shutdown();  // drains the queue and closes the files
}
