#pragma once
// The HTTP engine: listens, reads requests, hands them to the router, writes the answers.

namespace varn {

// StartServer()
//
// Prints "Server Running", listens on ":" + the first argument and serves until serving fails,
// which ends the process with "Server error: ...".
//
// Expects: utils::InitArgs has run (the port is utils::Args()[1]: decimal, 0 to 65535, 0 for a
// port the kernel picks), and InitRouter and every AddMiddleware and Route call are done: the
// router is read without locks while serving. Called once per process, from the main thread.
//
// Never returns. Settings are read once, before the port opens (VARN_THREADS, VARN_WORKERS,
// VARN_BODY_LIMIT, the time and connection limits, VARN_ACCESS_LOG: docs/configuration.md). A
// port that is missing, not a number or cannot be listened on ends the process at once with
// exit status 1. SIGTERM or SIGINT stops it gracefully: no new connections, the requests in
// flight finish, then exit 0 (1 when some still ran after VARN_STOP_GRACE).
//
// Threads: connections are served on VARN_THREADS event-loop threads, so middleware and
// handlers run concurrently; a route marked Blocking runs its handler on a pool of VARN_WORKERS
// threads instead. A handler must not keep a view of its request or response past its return.
void StartServer();

}  // namespace varn
