// Sending the 232 KB stylesheet over a Unix socket to a reader on another thread, per response:
// a plain send (the kernel copies the body into the socket) against vmsplice + splice (the
// socket refers to the body's pages), with the body in huge pages, in ordinary 4 KiB pages and,
// for the plain send only, in the program image as compiled in. "CPU" is the sending thread's
// time, which bounds a server on one CPU; "Time" is wall time, which the reader's copy out of
// the socket also bounds. Pin the process to two CPUs (taskset -c 12,13) so that both threads
// run at once.
#include "content/asset_catalogue.hpp"
#include "content/sealed_assets.hpp"
#include "io/pipe_pool.hpp"
#include "io/sealed_region.hpp"
#include "io/zero_copy_send.hpp"
#include "stream_reader.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <array>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using vorn_browser_ui::PipePool;
using vorn_browser_ui::SealedRegion;
using vorn_browser_ui::SendProgress;
using vorn_browser_ui::ZeroCopySend;

// The head the server writes for the stylesheet, near enough.
constexpr std::string_view head =
    "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\naccess-control-allow-origin: *\r\n"
    "vary: origin, access-control-request-method, access-control-request-headers\r\n"
    "content-length: 232803\r\ndate: Mon, 21 Dec 2026 01:00:00 GMT\r\n\r\n";

enum class Source { program_image, huge_pages, small_pages };

std::string_view stylesheet() {
    return vorn_browser_ui::find_asset("css/bootstrap.min.css")->data;
}

// The kernel's count of huge-page-backed KiB in the mapping that holds the address.
std::size_t anon_huge_kib(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps{"/proc/self/smaps"};
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        if (std::istringstream range{line};
            range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= wanted && wanted < end;
        } else if (inside && line.starts_with("AnonHugePages:")) {
            return std::stoul(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

// The stylesheet where the source says, for as long as the benchmark runs.
class Body {
  public:
    explicit Body(Source source) {
        if (source == Source::program_image) {
            bytes_ = stylesheet();
            return;
        }
        const std::string_view original = stylesheet();
        region_.emplace(
            SealedRegion::copy_of(std::span{&original, 1}, source == Source::huge_pages
                                                               ? SealedRegion::Pages::huge
                                                               : SealedRegion::Pages::small)
                .value());
        bytes_ = region_->copies()[0];
    }
    std::string_view bytes() const { return bytes_; }

  private:
    std::optional<SealedRegion> region_;
    std::string_view bytes_;
};

void send_plainly(int fd, std::string_view body) {
    std::array<iovec, 2> pieces{iovec{const_cast<char*>(head.data()), head.size()},
                                iovec{const_cast<char*>(body.data()), body.size()}};
    std::size_t left = head.size() + body.size();
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = 2;
    while (left > 0) {
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            vorn_bench::wait_writable(fd);
            continue;
        }
        left -= static_cast<std::size_t>(sent);
        // Step over what went, as the server's writer does.
        for (auto remaining = static_cast<std::size_t>(sent); remaining > 0;) {
            const std::size_t step = std::min(remaining, message.msg_iov->iov_len);
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + step;
            message.msg_iov->iov_len -= step;
            remaining -= step;
            if (message.msg_iov->iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
}

void send_without_copy(int fd, std::string_view body, PipePool& pool) {
    std::optional<vorn_browser_ui::Pipe> pipe = pool.acquire();
    if (!pipe) {
        return send_plainly(fd, body);
    }
    ZeroCopySend send{head, body, std::move(*pipe)};
    for (;;) {
        auto progress = send.pump(fd);
        if (!progress || progress->state != SendProgress::State::would_block) {
            break;
        }
        vorn_bench::wait_writable(fd);
    }
    pool.release(std::move(send).take_pipe());
}

template <class Send>
void stream_responses(benchmark::State& state, const Body& body, Send send) {
    vorn_bench::SocketPair sockets;
    const std::uint64_t response_bytes = head.size() + body.bytes().size();
    {
        vorn_bench::StreamReader reader{sockets.receiver};
        for (auto _ : state) {
            send(sockets.sender, body.bytes());
        }
        reader.wait_for(response_bytes * state.iterations());
        sockets.close_sender();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(response_bytes * state.iterations()));
    state.counters["huge_KiB"] = static_cast<double>(anon_huge_kib(body.bytes().data()));
}

void plain_send(benchmark::State& state, Source source) {
    const Body body{source};
    stream_responses(state, body, send_plainly);
}

void zero_copy(benchmark::State& state, Source source) {
    const Body body{source};
    PipePool pool{PipePool::Limits{}};
    stream_responses(state, body, [&pool](int fd, std::string_view bytes) {
        send_without_copy(fd, bytes, pool);
    });
}

// The start-up's part: copying the catalogue's large bodies into fresh sealed memory, the huge
// page's first touch included.
void seal_catalogue(benchmark::State& state, SealedRegion::Pages pages) {
    for (auto _ : state) {
        auto sealed = vorn_browser_ui::SealedAssets::seal(
            vorn_browser_ui::asset_catalogue(), vorn_browser_ui::SealedAssets::min_body_bytes,
            pages);
        benchmark::DoNotOptimize(sealed);
    }
}

BENCHMARK_CAPTURE(seal_catalogue, huge_pages, SealedRegion::Pages::huge)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(seal_catalogue, small_pages, SealedRegion::Pages::small)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(plain_send, program_image, Source::program_image)->UseRealTime();
BENCHMARK_CAPTURE(plain_send, huge_pages, Source::huge_pages)->UseRealTime();
BENCHMARK_CAPTURE(plain_send, small_pages, Source::small_pages)->UseRealTime();
BENCHMARK_CAPTURE(zero_copy, huge_pages, Source::huge_pages)->UseRealTime();
BENCHMARK_CAPTURE(zero_copy, small_pages, Source::small_pages)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // As the server does: a pool lends pipes only where SIGPIPE cannot end the process.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
