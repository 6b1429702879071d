// The application's render hook, Brom, and the home handler's answer to a failed rendering.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/app.h"
#include "app/route/home/index.h"
#include "render/render.h"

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
