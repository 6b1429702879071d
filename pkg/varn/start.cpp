/*
 * Runs an executable's start-up steps around the creation of the default router, then serves.
 */
#include "varn/start.h"

#include "utils/args.h"
#include "varn/router.h"
#include "varn/server.h"

namespace varn {
namespace {

// Calling an empty std::function would throw, hence the test.
void run(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace

void Start(int argc, char** argv, const Startup& steps) {
  utils::InitArgs(argc, argv);
  if (steps.needsPort) utils::CheckArgs();
  run(steps.init);
  InitRouter();
  run(steps.middleware);
  run(steps.routes);
  StartServer();
}

}  // namespace varn
