#pragma once
#include "varn/request.h"
#include "varn/response.h"

namespace api {

// GET /api/session: {"User_id":…,"User_name":…,"Roles":[…]} of the visitor.
void Session(varn::Req& req, varn::Res res);

}  // namespace api
