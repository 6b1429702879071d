/*
 * Renders the two member pages; the handlers check no role themselves.
 */
#include "app/route/members/members.h"

#include "app/page.h"

namespace members {

void Index(varn::Req& req, varn::Res res) { app::Show(req, res, "./members.tpl"); }

void Admin(varn::Req& req, varn::Res res) { app::Show(req, res, "./admin.tpl"); }

}  // namespace members
