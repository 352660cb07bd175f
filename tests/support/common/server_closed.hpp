#pragma once

#include "unix_client.hpp"

#include <gtest/gtest.h>

namespace vorn_test {

// Passes when the server closes the connection without sending anything more. Fails when more
// bytes arrive first, or when the client's read time-out runs out with the connection still
// open: a time-out is never taken for a close.
inline ::testing::AssertionResult server_closed(UnixClient& client) {
    UnixClient::Rest rest = client.read_to_end();
    if (!rest.bytes.empty()) {
        return ::testing::AssertionFailure()
               << rest.bytes.size() << " more bytes arrived before the end: "
               << ::testing::PrintToString(rest.bytes.substr(0, 200));
    }
    if (!rest.closed) {
        return ::testing::AssertionFailure()
               << "the connection was still open when the read time-out ran out";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vorn_test
