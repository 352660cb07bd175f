#pragma once

namespace vorn_browser_ui {

// Opens /dev/null in place of any of standard input, output and error that the process was
// started without. Otherwise the next descriptors the server makes would take those numbers,
// and what is meant for standard error (the logger's write failures, bug reports) would go into
// whatever now holds 2: a pipe that carries a response body, a client's connection, a log file.
// Must run before anything else opens a descriptor.
void open_missing_standard_streams();

}  // namespace vorn_browser_ui
