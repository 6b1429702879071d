/*
 * Constructs a session, saves it, and then stores it in req.Ctx.
 */
#include "sess/middleware.h"

#include "sess/session.h"

namespace sess {

bool Middleware(varn::Req& req, varn::Res res) {
  Sess s;
  s.Construct(req, res);
  s.Save();
  req.Ctx["Sess"] = s;
  return true;
}

}  // namespace sess
