/*
 * Shows the sign-in form, checks a submitted name and password against the accounts, and starts or
 * ends the session. The session calls take the response before the redirect is sent; when one
 * fails, its error text goes out with 500 instead.
 */
#include "app/route/signin/signin.h"

#include "app/page.h"
#include "app/users.h"
#include "sess/session.h"

namespace signin {

void Form(varn::Req& req, varn::Res res) { app::Show(req, res, "./signin.tpl"); }

void Submit(varn::Req& req, varn::Res res) {
  if (const varn::ReadError& err = req.FormError()) return err.Answer(req, res);
  std::string name = req.Form("name");
  const app::User* user = app::CheckUser(name, req.Form("password"));
  if (user) {
    if (utils::Error err = sess::SignIn(req, res, user->id, user->name, user->roles)) {
      res.Status(500);
      res.Send(err.text());
      return;
    }
    res.Redirect("/", 303);
    return;
  }
  // The form gets the name back, but not the password.
  app::Show(
      req, res, "./signin.tpl",
      {{"Name", render::Value(name)}, {"Error", render::Value("Unknown name or wrong password.")}});
}

void SignOut(varn::Req& req, varn::Res res) {
  if (utils::Error err = sess::SignOut(req, res)) {
    res.Status(500);
    res.Send(err.text());
    return;
  }
  res.Redirect("/", 303);
}

}  // namespace signin
