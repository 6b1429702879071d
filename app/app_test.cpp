// The application's render hook, Brom, and the home handler's answer to a failed rendering.
#include "app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/route/home/index.h"
#include "render/render.h"
#include "sess/session.h"

namespace app {
namespace {

TEST(App, HookSetsSessAndBrom) {
  varn::Req req;
  render::Props props{{"Sess", render::Value("stale")}, {"Other", render::Value(1)}};
  render::FuncMap funcs{{"Brom", render::Func{}}};

  // No session in the context: the empty value, replacing what the caller had.
  Hook(req, props, funcs);
  EXPECT_TRUE(props["Sess"].IsNull());
  EXPECT_EQ(props["Other"], render::Value(1));

  // A session record: its fields reach the template by name.
  req.Ctx["Sess"] = render::Value::Record({{"User_name", render::Value("ann")}});
  Hook(req, props, funcs);
  ASSERT_EQ(props["Sess"].kind(), render::Value::Kind::Record);
  EXPECT_EQ(*props["Sess"].Find("User_name"), render::Value("ann"));

  // Brom replaced the caller's entry: no arguments, 16 characters of trusted markup.
  ASSERT_TRUE(funcs["Brom"].fn);
  EXPECT_EQ(funcs["Brom"].arity, 0);
  auto brom = funcs["Brom"].fn({});
  ASSERT_FALSE(brom.err);
  EXPECT_EQ(brom.value.kind(), render::Value::Kind::HTML);
  EXPECT_EQ(brom.value.AsText().size(), 16u);
}

// The record the session middleware stores reaches the template as a record of its four
// token fields.
TEST(App, HookTurnsTheSessionIntoARecord) {
  using namespace std::chrono;
  sess::Sess s;
  s.User_id = 7;
  s.User_name = "<ann>";
  s.Roles = {"Admin", "Everyone"};
  s.Expires = {sys_seconds{seconds{1798761600}}, 500, 3600};
  varn::Req req;
  req.Ctx["Sess"] = s;
  render::Props props;
  render::FuncMap funcs;
  Hook(req, props, funcs);
  const render::Value& v = props["Sess"];
  ASSERT_EQ(v.kind(), render::Value::Kind::Record);
  std::vector<std::string> names;
  for (const auto& [name, _] : v.AsFields()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"User_id", "User_name", "Roles", "Expires"}));
  EXPECT_EQ(*v.Find("User_id"), render::Value(7));
  EXPECT_EQ(*v.Find("User_name"), render::Value("<ann>"));
  EXPECT_EQ(*v.Find("Roles"),
            render::Value::MakeList({render::Value("Admin"), render::Value("Everyone")}));
  ASSERT_EQ(v.Find("Expires")->kind(), render::Value::Kind::Time);
  EXPECT_EQ(v.Find("Expires")->AsTime(),
            system_clock::time_point(seconds{1798761600}) + nanoseconds{500});
}

TEST(App, FailedRenderingIsAnswered500WithTheErrorText) {
  render::Include = [](varn::Req&, render::Props&, render::FuncMap&) {
    throw std::runtime_error("hook failed");
  };
  varn::HttpRequest hr;
  hr.method = "GET";
  hr.target = "/";
  varn::ResponseWriter w(&hr);
  varn::Res res;
  res.Construct(w, hr);
  varn::Req req;
  home::Index(req, res);
  render::Include = nullptr;
  EXPECT_EQ(w.status(), 500);
  EXPECT_NE(w.bodyText().find("hook failed"), std::string::npos) << w.bodyText();
}

}  // namespace
}  // namespace app
