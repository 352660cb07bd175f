#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace rovivoz_ided::logger {

// Every failure of the library. Only the fields of the current kind carry meaning.
class LoggerError {
  public:
    enum class Kind {
        InvalidSrc,
        SrcTooDeep,
        Io,
        ChannelClosed,
        AlreadyShutdown,
        MessageTooLarge,
        RateLimited
    };

    static LoggerError invalid_src(std::string src);
    static LoggerError src_too_deep(std::string src, std::uint64_t parts);
    static LoggerError io(std::error_code error);
    static LoggerError channel_closed();
    static LoggerError already_shutdown();
    static LoggerError message_too_large(std::uint64_t len, std::uint64_t limit);
    static LoggerError rate_limited(std::string src, std::uint32_t retry_after_secs);

    Kind kind() const { return kind_; }
    // The display text, e.g. "log message too large: 5000 bytes (max 2048)".
    std::string message() const;
    // The kind's name with its fields, e.g. SrcTooDeep { src: "a.b.c.d", parts: 4 }.
    std::string debug() const;
    // The wrapped I/O error for Io; nullopt for every other kind.
    std::optional<std::error_code> cause() const;

    const std::string& src() const { return src_; }
    std::uint64_t parts() const { return number_; }
    std::uint64_t len() const { return number_; }
    std::uint64_t limit() const { return limit_; }
    std::uint32_t retry_after_secs() const { return static_cast<std::uint32_t>(number_); }

  private:
    explicit LoggerError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string src_;
    std::uint64_t number_ = 0;
    std::uint64_t limit_ = 0;
    std::error_code error_;
};

// The platform's text for an OS error: "No such file or directory (os error 2)". An error of
// another category (a log path refused as untrusted) is its message alone.
std::string os_error_text(std::error_code error);

}  // namespace rovivoz_ided::logger
