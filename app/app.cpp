#include "app/app.h"

#include <any>

#include "app/route/home/index.h"
#include "gen/main.h"
#include "render/render.h"
#include "varn/router.h"

namespace app {

namespace {

// The session for the template: the context's entry when the session layer stored one as a
// template value (render::Value::Record of its fields), else the empty value.
render::Value sessValue(const varn::Req& req) {
  auto it = req.Ctx.find("Sess");
  if (it == req.Ctx.end()) return render::Value();
  if (const auto* v = std::any_cast<render::Value>(&it->second)) return *v;
  return render::Value();
}

}  // namespace

utils::Result<render::Value> Brom(const std::vector<render::Value>&) {
  return {render::Value::HTML("<i>brom brom</i>"), {}};
}

void Hook(varn::Req& req, render::Props& props, render::FuncMap& funcs) {
  props["Sess"] = sessValue(req);
  funcs["Brom"] = render::Func{0, Brom};
}

void Init() {
  // Serves whatever the generator left on disk: its result is not examined.
  (void)gen::GeneratePages("app");
  render::Include = Hook;
}

void Middleware() {}

void Routes() { varn::Route("/{$}", home::Index); }

}  // namespace app
