#include "app/app.h"

#include "app/route/home/index.h"
#include "gen/main.h"
#include "sec/middleware.h"
#include "sec/secure.h"
#include "sess/config.h"
#include "sess/middleware.h"
#include "varn/router.h"

namespace app {

void Init() {
  // Serves whatever the generator left on disk: its result is not examined.
  (void)gen::GeneratePages("app");
}

void Middleware() {
  sess::LoadSecret();  // before serving, so that a missing secret is reported at start-up
  varn::AddMiddleware(sess::Middleware);
  varn::AddMiddleware(sec::Middleware);
}

void Routes() { sec::Route("/{$}", {"Everyone"}, home::Index); }

}  // namespace app
