// Entry point: the start-up sequence, then the server.
#include "app/app.h"
#include "dev/dev.h"
#include "varn/start.h"

int main(int argc, char** argv) {
  varn::Start(argc, argv,
              {
                  // Generating only is a build step: it serves nothing, so it needs no port.
                  .needsPort = app::GenerateMode() != "only",
                  .init = app::Init,
                  .middleware = app::Middleware,
                  .routes =
                      [] {
                        app::Routes();
                        dev::Start();  // VARN_DEV=1 only: watch, regenerate, reload, error pages
                      },
              });
}
