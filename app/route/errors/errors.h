#pragma once
#include "varn/request.h"
#include "varn/response.h"

namespace errors {

// The demo's own pages for unknown paths (404) and refused requests (403).
void NotFound(varn::Req& req, varn::Res res);
void Forbidden(varn::Req& req, varn::Res res);
// Registers each page whose generated template is on disk: an application root without them
// keeps the framework's plain answers.
void Install();

}  // namespace errors
