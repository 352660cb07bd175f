#include "process/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace vorn_browser_ui {

void open_missing_standard_streams() {
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is this one: the lower ones are open by now.
        int fd = ::open("/dev/null", O_RDWR);
        if (fd >= 0 && fd != stream) {
            ::close(fd);
        }
    }
}

}  // namespace vorn_browser_ui
