#pragma once

namespace vorn_reliability {

// In the AddressSanitizer build UBSan checks dynamic types too, and its first check of a type
// probes memory through a pipe: in a process that is out of descriptors that probe fails and
// the check reports a valid object as invalid. Tests that exhaust the server's descriptors
// cannot run there. The server and the tests are built with the same flags, so the test's own
// build tells.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool type_checks_need_descriptors = true;
#else
inline constexpr bool type_checks_need_descriptors = false;
#endif

}  // namespace vorn_reliability
