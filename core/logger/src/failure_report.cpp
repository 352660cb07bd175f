#include "failure_report.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "rovivoz_ided/logger/errors.hpp"

namespace rovivoz_ided::logger::detail {
namespace {

bool wrote_whole(ssize_t written, std::string_view line) {
    return written >= 0 && static_cast<std::size_t>(written) == line.size();
}

// A pipe or terminal is opened again, as a description of its own that does not wait, so the
// flags of the one the process shares with others stay as they are. A line shorter than
// PIPE_BUF goes into a pipe whole or not at all.
bool write_to_stream_without_waiting(std::string_view line) {
    const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        const bool whole = wrote_whole(::write(fd, line.data(), line.size()), line);
        ::close(fd);
        return whole;
    }
    // Without /proc: written only while there is room now.
    pollfd room{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    return ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0 &&
           wrote_whole(::write(STDERR_FILENO, line.data(), line.size()), line);
}

std::string counted(std::uint64_t count, std::string_view what) {
    return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

}  // namespace

bool write_stderr_without_waiting(std::string_view line) {
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0) {
        return false;
    }
    if (S_ISSOCK(info.st_mode)) {
        return wrote_whole(
            ::send(STDERR_FILENO, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL), line);
    }
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        return write_to_stream_without_waiting(line);
    }
    // A regular file takes the line at once (or fails, when its disk is full too).
    return wrote_whole(::write(STDERR_FILENO, line.data(), line.size()), line);
}

FailureReport::FailureReport()
    : FailureReport([] { return std::chrono::steady_clock::now(); }, write_stderr_without_waiting) {
}

FailureReport::FailureReport(Clock clock, Output output)
    : clock_(std::move(clock)), output_(std::move(output)) {}

void FailureReport::failed(std::string_view prefix, std::error_code error, std::uint64_t lost) {
    prefix_.assign(prefix);
    last_error_ = error;
    ++failures_;
    lost_ += lost;
    say_when_due();
}

void FailureReport::say_when_due() {
    const auto now = clock_();
    if (!last_line_ || now - *last_line_ >= interval) {
        say();
    }
}

void FailureReport::say() {
    last_line_ = clock_();
    const std::string line = prefix_ + os_error_text(last_error_) +
                             "; since the last report: " + counted(failures_, "failed write") +
                             ", " + counted(lost_, "record") + " lost\n";
    if (output_(line)) {
        failures_ = 0;
        lost_ = 0;
    }
}

}  // namespace rovivoz_ided::logger::detail
