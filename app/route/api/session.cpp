#include "app/route/api/session.h"

#include <any>
#include <nlohmann/json.hpp>

#include "sess/session.h"

namespace api {

void Session(varn::Req& req, varn::Res res) {
  auto it = req.Ctx.find("Sess");
  const sess::Sess* s = it == req.Ctx.end() ? nullptr : std::any_cast<sess::Sess>(&it->second);
  if (!s) {
    res.Status(500);
    res.Json(nlohmann::json{{"error", "no session"}});
    return;
  }
  // An ordered object, so that the keys come in the order of the token.
  nlohmann::ordered_json out;
  out["User_id"] = s->User_id;
  out["User_name"] = s->User_name;
  out["Roles"] = s->Roles;
  res.Json(out);
}

}  // namespace api
