/*
 * Renders the application's 404 and 403 pages through app::Show and registers each as an error
 * page if its generated template is found when Install runs.
 */
#include "app/route/errors/errors.h"

#include <sys/stat.h>

#include <string>

#include "app/page.h"
#include "utils/cwd.h"
#include "varn/router.h"

namespace errors {

// The status is already set: a page only renders.
void NotFound(varn::Req& req, varn::Res res) { app::Show(req, res, "./notfound.tpl"); }

void Forbidden(varn::Req& req, varn::Res res) { app::Show(req, res, "./forbidden.tpl"); }

void Install() {
  const std::string dir = utils::Cwd();
  // A stat that fails for whatever reason counts as absent.
  auto generated = [&](const char* name) {
    struct stat st {};
    return ::stat((dir + "/" + name).c_str(), &st) == 0;
  };
  if (generated("notfound.gen.tpl")) varn::ErrorPage(404, NotFound);
  if (generated("forbidden.gen.tpl")) varn::ErrorPage(403, Forbidden);
}

}  // namespace errors
