#pragma once
// The HTTP engine: listens on a port and serves a Router until the process ends.
#include <string>

namespace varn {

class Router;

// Serves router on ":" + portText (every local interface; "0" lets the kernel pick a port)
// with the engine's settings (VARN_THREADS, the time limits, VARN_WORKERS...). Prints
// "Server Running" first, before the port is opened. Never returns: a port that is not a
// number from 0 to 65535, a failure to listen or to serve ends the process with
// "Server error: ..."; SIGTERM or SIGINT ends it once the requests in flight are answered.
// Called once per process, from the main thread, after router is filled; router is only read
// from then on, by every engine thread at once.
[[noreturn]] void ListenAndServe(const std::string& portText, const Router& router);

// ListenAndServe of the default router on the first command-line argument (utils::Args; empty
// when there is none).
[[noreturn]] void StartServer();

}  // namespace varn
