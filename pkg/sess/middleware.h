#pragma once
// The session middleware: first in the chain of every routed request.
#include "varn/request.h"
#include "varn/response.h"

namespace sess {

// Restores the session from the token cookie (or the guest), writes a fresh token cookie, and
// stores a copy of the record (a sess::Sess value) in req.Ctx under "Sess". Always true.
bool Middleware(varn::Req& req, varn::Res res);

}  // namespace sess
