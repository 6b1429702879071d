#pragma once
// The start-up sequence of every executable that serves: the command-line check, the
// executable's own steps around InitRouter, then StartServer.
#include <functional>

namespace varn {

// An executable's own start-up steps; an empty one is skipped.
struct Startup {
  // False: the command line is not checked (a run that ends before serving needs no port).
  bool needsPort = true;
  std::function<void()> init = nullptr;        // before the router exists: generation, the hook
  std::function<void()> middleware = nullptr;  // AddMiddleware calls
  std::function<void()> routes = nullptr;      // Route and ErrorPage calls, the rest of start-up
};

// Keeps the command line (utils::InitArgs) and checks it (utils::CheckArgs), then runs init,
// InitRouter, middleware, routes and StartServer in this order, on the calling thread. Called
// once, from main; never returns (StartServer serves until the process ends).
[[noreturn]] void Start(int argc, char** argv, const Startup& steps);

}  // namespace varn
