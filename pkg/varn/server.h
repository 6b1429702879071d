#pragma once
// The HTTP engine: listens on a port and serves a Router until the process ends.
#include <string>

namespace varn {

class Router;

// ListenAndServe()
//
// Serves router on ":" + portText: every local interface, IPv6 with IPv4 mapped (IPv4 alone on
// a host without IPv6). portText is decimal, 0 to 65535, "0" lets the kernel pick the port.
// Prints "Server Running" first, before the port is opened.
//
// Expects: router is filled (routes, middleware, error pages); from the call on it is only
// read, by every engine thread at once and without locks, and must outlive the process's
// serving. Called once per process, from the main thread.
//
// Never returns. The engine's settings are read once, before the port opens (VARN_THREADS,
// VARN_WORKERS, VARN_BODY_LIMIT, the time and connection limits, VARN_ACCESS_LOG:
// docs/configuration.md). A port that is not a number from 0 to 65535, a failure to listen or
// to serve ends the process with "Server error: ..." and exit status 1. SIGTERM or SIGINT
// stops it gracefully: no new connections, the requests in flight are answered, then exit 0
// (1 when some still ran after VARN_STOP_GRACE).
//
// Threads: connections are served on VARN_THREADS event-loop threads, so middleware and
// handlers run concurrently; a route marked Blocking runs its handler on a pool of VARN_WORKERS
// threads instead. A handler must keep no view of its request or response past its return.
[[noreturn]] void ListenAndServe(const std::string& portText, const Router& router);

// StartServer()
//
// ListenAndServe of the default router (InitRouter, Route, AddMiddleware) on the first
// command-line argument (utils::Args, so utils::InitArgs must have run; empty, and thus an
// invalid port, when there is none).
[[noreturn]] void StartServer();

}  // namespace varn
