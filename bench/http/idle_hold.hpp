#pragma once

#include "load_options.hpp"

#include <expected>
#include <string>

namespace vorn_loadgen {

// Opens the connections, sends one request on each and reads its answer, prints
// "ready connections=N" and then keeps them all open and silent for --hold seconds or until
// SIGINT/SIGTERM: the state in which a server's memory per idle connection is read.
std::expected<void, std::string> hold_idle_connections(const LoadOptions& options);

}  // namespace vorn_loadgen
