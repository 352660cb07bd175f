#include "server_process.hpp"

#include "file_text.hpp"
#include "proc_status.hpp"
#include "unix_client.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace vorn_test {

namespace {

using Clock = std::chrono::steady_clock;

ServerProcess::Environment default_environment(const std::filesystem::path& home) {
    return {{"HOME", home.string()}, {"VORN_SOCKET_DIR", (home / "sock").string()}};
}

std::vector<std::string> merged_environment(const ServerProcess::Environment& environment) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text{*entry};
        auto equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : environment) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> lines;
    lines.reserve(merged.size());
    for (const auto& [name, value] : merged) {
        lines.emplace_back(name).append("=").append(value);
    }
    return lines;
}

// A pipe whose write end takes no byte more.
std::array<int, 2> full_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error{"pipe failed"};
    }
    int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, flags);
    return ends;
}

// The descriptor to give the child as a standard stream, -1 for none; a pipe's read end, which
// the parent keeps or closes, goes to read_end.
int stream_target(ServerProcess::Stream stream, const std::string& file, int& read_end) {
    using Stream = ServerProcess::Stream;
    read_end = -1;
    switch (stream) {
        case Stream::file:
            return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        case Stream::closed:
            return -1;
        case Stream::reader_gone: {
            std::array<int, 2> ends{};
            if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
                throw std::runtime_error{"pipe failed"};
            }
            read_end = ends[0];
            return ends[1];
        }
        case Stream::full_pipe: {
            auto ends = full_pipe();
            read_end = ends[0];
            return ends[1];
        }
    }
    return -1;
}

// Puts the target at the stream's number in the child, or leaves the number closed.
void install_stream(int target, int stream) {
    if (target < 0) {
        ::close(stream);
    } else {
        ::dup2(target, stream);
    }
}

#if defined(__x86_64__)
constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_audit_arch = AUDIT_ARCH_AARCH64;
#endif

// Installs a seccomp filter on this process, inherited by what it executes, that fails
// io_uring_setup with EPERM and lets every other call through. Only system calls, so that it
// may run between fork and exec; false when the kernel refuses the filter.
bool refuse_io_uring_setup() {
    std::array<sock_filter, 7> filter{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool accepts(const std::filesystem::path& socket_path) {
    try {
        UnixClient probe{socket_path};
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The socket accepts from the listen on, but the stop signals keep their default action (the
// process ends at once, no stop runs) until the accept loop installs its listeners.
bool catches_stop_signals(pid_t pid) {
    return catches_signal(pid, SIGINT) && catches_signal(pid, SIGTERM) &&
           catches_signal(pid, SIGHUP);
}

}  // namespace

ServerProcess::ServerProcess() : ServerProcess(Environment{}) {}

ServerProcess::ServerProcess(const Environment& overrides) : ServerProcess(overrides, Limits{}) {}

ServerProcess::ServerProcess(const Environment& overrides, Limits limits) {
    Environment environment = default_environment(home_.path());
    for (const auto& [name, value] : overrides) {
        environment[name] = value;
    }
    if (auto dir = environment["VORN_SOCKET_DIR"]) {
        socket_path_ = std::filesystem::path{*dir} / "vorn_browser" / "ui.sock";
    } else if (auto home = environment["HOME"]) {
        socket_path_ = std::filesystem::path{*home} / "vorn/var/sockets/vorn_browser/ui.sock";
    }
    start(environment, limits);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : unread_pipes_) {
        ::close(fd);
    }
}

void ServerProcess::start(const Environment& environment, const Limits& limits) {
    std::vector<std::string> env_lines = merged_environment(environment);
    std::vector<char*> envp;
    envp.reserve(env_lines.size() + 1);
    for (auto& line : env_lines) {
        envp.push_back(line.data());
    }
    envp.push_back(nullptr);
    std::string out = (output_.path() / "stdout").string();
    std::string err = (output_.path() / "stderr").string();
    std::string binary = VORN_SERVER_BINARY;
    std::array<char*, 2> argv{binary.data(), nullptr};

    // Made before the fork, so that the child only moves descriptors around.
    std::array<int, 2> read_ends{};
    int out_fd = stream_target(limits.out, out, read_ends[0]);
    int err_fd = stream_target(limits.err, err, read_ends[1]);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error{"fork failed"};
    }
    if (pid_ == 0) {
        // Standard input first: opened after a stream had been closed, it would take that one's
        // number.
        if (limits.in_closed) {
            ::close(STDIN_FILENO);
        } else {
            int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(null_fd, STDIN_FILENO);
        }
        install_stream(out_fd, STDOUT_FILENO);
        install_stream(err_fd, STDERR_FILENO);
        if (limits.descriptors) {
            // Whatever the test holds open besides the three standard streams would count
            // against the server's limit: the limit is meant for the server's own.
            ::close_range(3, ~0U, 0);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = *limits.descriptors;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limits.refuse_io_uring && !refuse_io_uring_setup()) {
            ::_exit(126);
        }
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    for (int fd : {out_fd, err_fd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    keep_or_close_read_end(limits.out, read_ends[0]);
    keep_or_close_read_end(limits.err, read_ends[1]);
}

void ServerProcess::keep_or_close_read_end(Stream stream, int read_end) {
    if (read_end < 0) {
        return;
    }
    if (stream == Stream::full_pipe) {
        unread_pipes_.push_back(read_end);
    } else {
        ::close(read_end);
    }
}

bool ServerProcess::wait_until_ready(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (wait_exit(std::chrono::milliseconds{0})) {
            return false;
        }
        if (accepts(socket_path_) && catches_stop_signals(pid_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return false;
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (exit_status_) {
        return exit_status_;
    }
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return exit_status_;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
}

void ServerProcess::send_signal(int signal) const {
    ::kill(pid_, signal);
}

std::optional<int> ServerProcess::stop(int signal) {
    send_signal(signal);
    return wait_exit();
}

std::string ServerProcess::stdout_text() const {
    return read_file(output_.path() / "stdout");
}
std::string ServerProcess::stderr_text() const {
    return read_file(output_.path() / "stderr");
}

}  // namespace vorn_test
