#include "app/app.h"

#include "app/route/home/index.h"
#include "varn/router.h"

namespace app {

void Init() {}

void Middleware() {}

void Routes() { varn::Route("/{$}", home::Index); }

}  // namespace app
