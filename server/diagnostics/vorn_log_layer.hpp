#pragma once

#include <spdlog/sinks/sink.h>
#include <rovivoz_ided/logger/sink.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vorn_browser_ui {

// The level code a log record carries for an spdlog level.
std::uint8_t level_code(spdlog::level::level_enum level);

// Turns every event that the loggers' levels let through into one log record of a fixed
// source. The logger does its own locking, so this sink takes none; its refusals are counted
// there and never reported back to the code that emitted the event.
class VornLogLayer final : public spdlog::sinks::sink {
  public:
    VornLogLayer(std::string source, std::shared_ptr<rovivoz_ided::logger::LogSink> logger);

    void log(const spdlog::details::log_msg& message) override;
    void flush() override {}
    // Records carry the bare message; the logger writes its own line format.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    std::string source_;
    std::shared_ptr<rovivoz_ided::logger::LogSink> logger_;
};

}  // namespace vorn_browser_ui
