#include "net/spliced_answer.hpp"

namespace vorn_browser_ui {

bool SplicedAnswer::start(const PendingOutput& output, std::optional<PipePool>& pipes,
                          HeadArena& heads) {
    if (refused_ || !pipes || output.sent != 0 || !output.body.is_sealed() ||
        output.body.size() == 0) {
        return false;
    }
    std::optional<Pipe> pipe = pipes->acquire();
    if (!pipe) {
        return false;
    }
    // A head kept where nothing writes over it goes into the pipe with the body in one call.
    send_.emplace(output.head, output.body.view(), std::move(*pipe), heads.keep(output.head));
    pipes_ = &*pipes;
    return true;
}

std::expected<SplicedAnswer::Outcome, std::error_code> SplicedAnswer::pump(int socket_fd,
                                                                           HttpConnection& http) {
    if (!send_) {
        return Outcome::send_plainly;
    }
    auto progress = send_->pump(socket_fd);
    if (!progress) {
        stop();
        return std::unexpected{progress.error()};
    }
    switch (progress->state) {
        case SendProgress::State::would_block:
            return Outcome::wait_writable;
        case SendProgress::State::done:
            stop();
            http.written(progress->sent);
            return Outcome::sent;
        case SendProgress::State::unsupported:
            stop();
            refused_ = true;
            // Only what reached the socket counts; the rest goes out the ordinary way.
            if (progress->sent != 0) {
                http.written(progress->sent);
            }
            return Outcome::send_plainly;
    }
    return Outcome::send_plainly;
}

void SplicedAnswer::stop() {
    if (!send_) {
        return;
    }
    pipes_->release(std::move(*send_).take_pipe());
    send_.reset();
}

}  // namespace vorn_browser_ui
