/*
 * Answers the home page by rendering its template without props.
 */
#include "app/route/home/index.h"

#include "app/page.h"

namespace home {

void Index(varn::Req& req, varn::Res res) { app::Show(req, res, "./index.tpl"); }

}  // namespace home
