#pragma once

#include <cerrno>

namespace vorn_browser_ui {

// Whether a failed splice, vmsplice or sendfile means that the kernel will not move pages into
// this descriptor (EINVAL: it takes none) or not at all (ENOSYS, EPERM: a system-call filter;
// EOPNOTSUPP), rather than that the connection failed. Either way the bytes can still go out
// with an ordinary send.
inline bool is_refusal(int error) {
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

}  // namespace vorn_browser_ui
