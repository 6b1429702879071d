#pragma once
#include "varn/request.h"
#include "varn/response.h"

namespace signin {

// GET /signin: the form.
void Form(varn::Req& req, varn::Res res);
// POST /signin (fields name, password): 303 to / when they match an account, else the form
// again with one message for an unknown name and a wrong password alike.
void Submit(varn::Req& req, varn::Res res);
// POST /signout: the visitor becomes the guest, then 303 to /.
void SignOut(varn::Req& req, varn::Res res);

}  // namespace signin
