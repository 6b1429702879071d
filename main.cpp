// Entry point: the start-up sequence, then the server.
#include "app/app.h"
#include "dev/dev.h"
#include "utils/args.h"
#include "varn/router.h"
#include "varn/server.h"

int main(int argc, char** argv) {
  utils::InitArgs(argc, argv);
  // Generating only is a build step: it serves nothing, so it needs no port.
  if (app::GenerateMode() != "only") utils::CheckArgs();
  app::Init();
  varn::InitRouter();
  app::Middleware();
  app::Routes();
  dev::Start();  // VARN_DEV=1 only: watch, regenerate, reload, error pages
  varn::StartServer();
}
