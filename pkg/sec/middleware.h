#pragma once
// The access middleware: after the session middleware, whose record it reads from Ctx.
#include "varn/request.h"
#include "varn/response.h"

namespace sec {

// Lets the request go on when its route is open in sec::permissions or its session holds one of
// the route's roles; otherwise answers 403 "No Access" (Fail) and stops it. A request without a
// session record in Ctx is refused. Permissions::Check does the same against another map.
bool Middleware(varn::Req& req, varn::Res res);

// Refuses, with 403, a POST, PUT, PATCH or DELETE whose Origin header (or, without one, its
// Referer) names an origin other than the request's own (scheme-default ports aside, the
// authority of the Host header). A request that names none passes: browsers send Origin with
// every cross-site unsafe request. With the SameSite=Strict cookie this protects forms that
// change state.
bool SameOrigin(varn::Req& req, varn::Res res);

}  // namespace sec
