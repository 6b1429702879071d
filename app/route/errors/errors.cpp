#include "app/route/errors/errors.h"

#include "app/page.h"

namespace errors {

// The status is already set: a page only renders.
void NotFound(varn::Req& req, varn::Res res) { app::Show(req, res, "./notfound.tpl"); }

void Forbidden(varn::Req& req, varn::Res res) { app::Show(req, res, "./forbidden.tpl"); }

}  // namespace errors
