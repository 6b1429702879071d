#include "app/app.h"

#include "app/route/home/index.h"
#include "gen/main.h"
#include "varn/router.h"

namespace app {

void Init() {
  // Serves whatever the generator left on disk: its result is not examined.
  (void)gen::GeneratePages("app");
}

void Middleware() {}

void Routes() { varn::Route("/{$}", home::Index); }

}  // namespace app
