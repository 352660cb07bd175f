#pragma once

#include "temp_dir.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn_test {

// Where one of the server's standard output and error goes.
enum class ServerStream {
    file,         // a file the test reads back (stdout_text(), stderr_text())
    closed,       // not open at all
    reader_gone,  // a pipe whose read end is closed: every write fails with EPIPE
    full_pipe,    // a pipe filled to the brim before the start, which nobody reads
};

// How the server process is started besides its environment. (Outside ServerProcess, whose
// constructor takes it with a default: a nested type's member defaults are not usable there.)
struct ServerLimits {
    // The soft RLIMIT_NOFILE the server starts with; nullopt keeps the test's own.
    std::optional<rlim_t> descriptors;
    ServerStream out = ServerStream::file;
    ServerStream err = ServerStream::file;
    // Standard input left closed; otherwise it is /dev/null.
    bool in_closed = false;
    // Starts the server under a system-call filter that fails io_uring_setup with EPERM, as a
    // container's or a service manager's filter may.
    bool refuse_io_uring = false;
};

// The real vorn_browser_ui binary, started with a private environment. By default HOME is a
// fresh temp directory and VORN_SOCKET_DIR points below it; standard output and error go to
// files that the test can read.
class ServerProcess {
  public:
    // Variables to set; a variable mapped to nullopt is removed from the environment.
    using Environment = std::map<std::string, std::optional<std::string>>;

    using Stream = ServerStream;
    using Limits = ServerLimits;

    ServerProcess();
    explicit ServerProcess(const Environment& overrides);
    ServerProcess(const Environment& overrides, Limits limits);
    ~ServerProcess();  // SIGKILLs the process if it still runs
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits until the socket accepts a connection and the process handles the stop signals
    // (SIGINT, SIGTERM, SIGHUP), so that a stop sent next runs the stop sequence; false if the
    // process ended first or the time-out ran out.
    bool wait_until_ready(std::chrono::milliseconds timeout = std::chrono::seconds{10});
    // Waits for the process to end; its exit status, or -(signal) if a signal ended it, or
    // nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds{10});
    void send_signal(int signal) const;
    // Sends the signal and waits for the exit status.
    std::optional<int> stop(int signal);

    pid_t pid() const { return pid_; }
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path socket_path() const { return socket_path_; }
    std::string stdout_text() const;
    std::string stderr_text() const;

  private:
    void start(const Environment& environment, const Limits& limits);
    // A pipe's read end: a full pipe's is kept open (unread) until the end, any other closed.
    void keep_or_close_read_end(Stream stream, int read_end);

    TempDir home_;
    TempDir output_;
    // The read ends of full pipes, kept open and never read until the end.
    std::vector<int> unread_pipes_;
    std::filesystem::path socket_path_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

}  // namespace vorn_test
