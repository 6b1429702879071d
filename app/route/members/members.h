#pragma once
#include "varn/request.h"
#include "varn/response.h"

namespace members {

// GET /members, for the role Member.
void Index(varn::Req& req, varn::Res res);
// GET /admin, for the role Admin.
void Admin(varn::Req& req, varn::Res res);

}  // namespace members
