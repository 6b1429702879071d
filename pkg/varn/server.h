#pragma once

namespace varn {

// Prints "Server Running", listens on ":" + the first argument and serves until serving fails,
// which ends the process with "Server error: ...".
void StartServer();

}  // namespace varn
