/*
 * Checks the kind, the display text and the debug text that LoggerError gives for errors built
 * through its factory functions. A table of cases feeds one parameterized test, and each case's
 * debug text also supplies its test name. Two plain tests then cover the escaping inside debug
 * text and which errors carry an underlying error code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "rovivoz_ided/logger/errors.hpp"

namespace {

using rovivoz_ided::logger::LoggerError;

struct ErrorCase {
    LoggerError error;
    LoggerError::Kind kind;
    std::string message;
    std::string debug;
};

class ErrorTexts : public testing::TestWithParam<ErrorCase> {};

// Names each case after its variant, the first word of its debug rendering.
std::string variant_name(const testing::TestParamInfo<ErrorCase>& info) {
    const std::string& debug = info.param.debug;
    // With neither character present, find_first_of gives npos and the whole text is kept:
    // ChannelClosed stays, while InvalidSrc("a..b") is cut to InvalidSrc. GoogleTest needs these
    // names unique and free of punctuation, so a second case of one variant would clash.
    return debug.substr(0, debug.find_first_of("( "));
}

TEST_P(ErrorTexts, DisplayAndDebugRenderings) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
}

// The Io case expects the C library's own wording and number for ENOENT, so it is tied to the
// platform.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ErrorTexts,
    testing::Values(
        ErrorCase{LoggerError::invalid_src("a..b"), LoggerError::Kind::InvalidSrc,
                  "invalid log src 'a..b'", R"(InvalidSrc("a..b"))"},
        ErrorCase{LoggerError::src_too_deep("a.b.c.d", 4), LoggerError::Kind::SrcTooDeep,
                  "log src 'a.b.c.d' has 4 parts, max is 3",
                  R"(SrcTooDeep { src: "a.b.c.d", parts: 4 })"},
        ErrorCase{LoggerError::io(std::error_code(ENOENT, std::system_category())),
                  LoggerError::Kind::Io, "logger I/O error: No such file or directory (os error 2)",
                  R"(Io { code: 2, message: "No such file or directory" })"},
        ErrorCase{LoggerError::channel_closed(), LoggerError::Kind::ChannelClosed,
                  "logger channel closed", "ChannelClosed"},
        ErrorCase{LoggerError::already_shutdown(), LoggerError::Kind::AlreadyShutdown,
                  "logger already shut down", "AlreadyShutdown"},
        ErrorCase{LoggerError::message_too_large(5000, 2048), LoggerError::Kind::MessageTooLarge,
                  "log message too large: 5000 bytes (max 2048)",
                  "MessageTooLarge { len: 5000, limit: 2048 }"},
        ErrorCase{LoggerError::rate_limited("svc.api", 30), LoggerError::Kind::RateLimited,
                  "log source 'svc.api' rate-limited (retry after 30s)",
                  R"(RateLimited { src: "svc.api", retry_after_secs: 30 })"}),
    variant_name);

TEST(LoggerErrorDebug, EscapesControlCharactersAndQuotes) {
    // The explicit length of 6 keeps the NUL and the b after it; without it the string would end
    // at the NUL. The expected text is a raw string, so its backslashes are real output
    // characters.
    EXPECT_EQ(LoggerError::invalid_src(std::string("a\"\n\\\0b", 6)).debug(),
              R"(InvalidSrc("a\"\n\\\0b"))");
}

TEST(LoggerErrorCause, OnlyIoWrapsAnError) {
    const std::error_code denied(EACCES, std::system_category());
    EXPECT_EQ(LoggerError::io(denied).cause(), denied);
    EXPECT_EQ(LoggerError::invalid_src("x/y").cause(), std::nullopt);
    EXPECT_EQ(LoggerError::rate_limited("x", 1).cause(), std::nullopt);
    EXPECT_EQ(LoggerError::already_shutdown().cause(), std::nullopt);
}

}  // namespace
