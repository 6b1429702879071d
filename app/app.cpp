#include "app/app.h"

#include <any>
#include <cstdlib>

#include "app/route/api/session.h"
#include "app/route/errors/errors.h"
#include "app/route/home/index.h"
#include "app/route/members/members.h"
#include "app/route/notes/notes.h"
#include "app/route/signin/signin.h"
#include "app/users.h"
#include "gen/main.h"
#include "render/render.h"
#include "sec/middleware.h"
#include "sec/secure.h"
#include "sess/config.h"
#include "sess/middleware.h"
#include "sess/session.h"
#include "utils/settings.h"
#include "varn/router.h"

namespace app {

namespace {

// The session record as a template reads it: a record of User_id, User_name, Roles, Expires.
render::Value sessRecord(const sess::Sess& s) {
  render::Value::Items roles;
  roles.reserve(s.Roles.size());
  for (const auto& role : s.Roles) roles.emplace_back(role);
  auto expires = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::sys_time<std::chrono::nanoseconds>(s.Expires.seconds) +
      std::chrono::nanoseconds(s.Expires.nanos));
  return render::Value::Record({{"User_id", render::Value(static_cast<long long>(s.User_id))},
                                {"User_name", render::Value(s.User_name)},
                                {"Roles", render::Value(std::move(roles))},
                                {"Expires", render::Value(expires)}});
}

// The session for the template: the record the session middleware stored (or a template
// value stored under that key), else the empty value.
render::Value sessValue(const varn::Req& req) {
  auto it = req.Ctx.find("Sess");
  if (it == req.Ctx.end()) return render::Value();
  if (const auto* s = std::any_cast<sess::Sess>(&it->second)) return sessRecord(*s);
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

std::string GenerateMode() {
  return utils::SettingChoice("VARN_GENERATE", {"1", "only", "skip"}, "1");
}

void Init() {
  std::string mode = GenerateMode();
  if (mode != "skip") {
    // Serves whatever the generator left on disk: its result is not examined, except by a
    // build step that generates only.
    utils::Error err = gen::GeneratePages("app");
    if (mode == "only") std::exit(err ? 1 : 0);
  }
  render::Include = Hook;
}

void Middleware() {
  sess::LoadSecret();  // before serving, so that a missing secret is reported at start-up
  varn::AddMiddleware(sess::Middleware);
  varn::AddMiddleware(sec::SameOrigin);
  varn::AddMiddleware(sec::Middleware);
}

void Routes() {
  sec::Route("/{$}", {"Everyone"}, home::Index);
  LoadUsers("app/users.json");
  sec::Route("GET /signin", {"Everyone"}, signin::Form);
  // Checking a password hash takes a quarter of a second: off the event loop.
  sec::Route("POST /signin", {"Everyone"}, signin::Submit, varn::Blocking);
  sec::Route("POST /signout", {"Everyone"}, signin::SignOut);
  sec::Route("GET /members", {"Member"}, members::Index);
  sec::Route("GET /admin", {"Admin"}, members::Admin);
  sec::Route("GET /api/session", {"Everyone"}, api::Session);
  // The notes of docs/tutorial.md.
  sec::Route("GET /notes", {"Everyone"}, notes::List);
  sec::Route("POST /notes", {"Everyone"}, notes::Add);
  sec::Route("GET /notes/{id}", {"Everyone"}, notes::Show);
  sec::Route("POST /notes/clear", {"Admin"}, notes::Clear);
  sec::Route("GET /api/notes", {"Everyone"}, notes::Api);
  sec::Route("POST /notes/upload", {"Everyone"}, notes::Upload);
  errors::Install();
}

}  // namespace app
