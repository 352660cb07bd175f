/*
 * Builds the logger's error values and turns them into text. A factory sets the kind and just the
 * fields that kind uses; message(), debug() and cause() choose by kind and read those same fields
 * back. The number_ field is shared between kinds, holding parts, bytes or seconds, so a factory
 * and both renderings must agree on its meaning.
 */
#include "rovivoz_ided/logger/errors.hpp"

#include <utility>

namespace rovivoz_ided::logger {
namespace {

// Quoted with backslash escapes, so that a debug rendering shows odd bytes plainly.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Bytes without a case of their own, such as those of UTF-8 letters, pass through unchanged.
    // The three bytes a, tab, b come out as six characters: "a\tb" with its quotes.
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string os_error_text(std::error_code error) {
    // Only these two categories carry errno-style numbers, so only they get the suffix: ENOENT
    // ends in "(os error 2)". Another category's value would mislead under that label.
    if (error.category() != std::system_category() && error.category() != std::generic_category()) {
        return error.message();
    }
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

LoggerError LoggerError::invalid_src(std::string src) {
    LoggerError e(Kind::InvalidSrc);
    e.src_ = std::move(src);
    return e;
}

LoggerError LoggerError::src_too_deep(std::string src, std::uint64_t parts) {
    LoggerError e(Kind::SrcTooDeep);
    e.src_ = std::move(src);
    e.number_ = parts;
    return e;
}

LoggerError LoggerError::io(std::error_code error) {
    LoggerError e(Kind::Io);
    // Kept as a code rather than as text, so that cause() can hand it back for comparison.
    e.error_ = error;
    return e;
}

LoggerError LoggerError::channel_closed() {
    return LoggerError(Kind::ChannelClosed);
}

LoggerError LoggerError::already_shutdown() {
    return LoggerError(Kind::AlreadyShutdown);
}

LoggerError LoggerError::message_too_large(std::uint64_t len, std::uint64_t limit) {
    LoggerError e(Kind::MessageTooLarge);
    e.number_ = len;
    e.limit_ = limit;
    return e;
}

LoggerError LoggerError::rate_limited(std::string src, std::uint32_t retry_after_secs) {
    LoggerError e(Kind::RateLimited);
    e.src_ = std::move(src);
    // Whole seconds, in the field that holds a part count or a length for other kinds.
    e.number_ = retry_after_secs;
    return e;
}

std::string LoggerError::message() const {
    switch (kind_) {
        case Kind::InvalidSrc:
            return "invalid log src '" + src_ + "'";
        case Kind::SrcTooDeep:
            // The maximum is spelled out in this text, while MessageTooLarge carries its own in
            // limit_; a changed depth limit has to be changed here too.
            return "log src '" + src_ + "' has " + std::to_string(number_) + " parts, max is 3";
        case Kind::Io:
            return "logger I/O error: " + os_error_text(error_);
        case Kind::ChannelClosed:
            return "logger channel closed";
        case Kind::AlreadyShutdown:
            return "logger already shut down";
        case Kind::MessageTooLarge:
            return "log message too large: " + std::to_string(number_) + " bytes (max " +
                   std::to_string(limit_) + ")";
        case Kind::RateLimited:
            return "log source '" + src_ + "' rate-limited (retry after " +
                   std::to_string(number_) + "s)";
    }
    // Reached only when kind_ matches no case. With no default label, compilers can warn about an
    // enumerator the switch leaves out.
    return {};
}

std::string LoggerError::debug() const {
    switch (kind_) {
        case Kind::InvalidSrc:
            return "InvalidSrc(" + quoted(src_) + ")";
        case Kind::SrcTooDeep:
            return "SrcTooDeep { src: " + quoted(src_) + ", parts: " + std::to_string(number_) +
                   " }";
        case Kind::Io:
            // Uses the plain error message, not os_error_text, because the code already stands in
            // its own field.
            return "Io { code: " + std::to_string(error_.value()) +
                   ", message: " + quoted(error_.message()) + " }";
        case Kind::ChannelClosed:
            return "ChannelClosed";
        case Kind::AlreadyShutdown:
            return "AlreadyShutdown";
        case Kind::MessageTooLarge:
            return "MessageTooLarge { len: " + std::to_string(number_) +
                   ", limit: " + std::to_string(limit_) + " }";
        case Kind::RateLimited:
            return "RateLimited { src: " + quoted(src_) +
                   ", retry_after_secs: " + std::to_string(number_) + " }";
    }
    return {};
}

std::optional<std::error_code> LoggerError::cause() const {
    // Other kinds leave error_ unset by their factories, so they report no cause rather than a
    // code that means success.
    if (kind_ == Kind::Io) {
        return error_;
    }
    return std::nullopt;
}

}  // namespace rovivoz_ided::logger
