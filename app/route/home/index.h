#pragma once
#include "varn/request.h"
#include "varn/response.h"

namespace home {

// The home page.
void Index(varn::Req& req, varn::Res res);

}  // namespace home
