#include "sec/middleware.h"

#include <any>

#include "sec/secure.h"
#include "varn/router.h"
#include "sess/session.h"

namespace sec {

bool Middleware(varn::Req& req, varn::Res res) {
  auto entry = permissions.find(req.Pattern);
  if (entry == permissions.end() || entry->second.empty()) return true;

  auto stored = req.Ctx.find("Sess");
  const sess::Sess* s = stored == req.Ctx.end() ? nullptr : std::any_cast<sess::Sess>(&stored->second);
  if (s) {
    for (const auto& role : entry->second) {
      if (s->HasRole(role)) return true;
    }
  }
  // A refusal, so not the 200 that a bare write would imply; the application's 403 page when
  // it has one.
  varn::Fail(req, res, 403, "No Access");
  return false;
}

}  // namespace sec
