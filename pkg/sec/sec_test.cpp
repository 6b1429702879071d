#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <string>
#include <vector>

#include "sec/middleware.h"
#include "sec/password.h"
#include "sec/secure.h"
#include "sess/config.h"
#include "sess/jwt/jwt.h"
#include "sess/middleware.h"
#include "sess/payload.h"
#include "sess/session.h"
#include "varn/router.h"

namespace {

using Roles = std::vector<std::string>;

const std::string kSecret = "unit-secret";
const bool kSecretSet = (setenv("VARN_SECRET", kSecret.c_str(), 1), true);

sess::Sess session(Roles roles) {
  sess::Sess s;
  s.User_id = 7;
  s.User_name = "ann";
  s.Roles = std::move(roles);
  return s;
}

TEST(AccessMiddleware, Permissions) {
  sec::Permissions perms;
  perms.Allow("/{$}", {"Everyone"});
  perms.Allow("/staff", {"Admin", "Editor"});
  perms.Allow("/empty", {});
  struct Case {
    const char* what;
    std::string pattern;
    std::any stored;  // what Ctx holds under "Sess"; empty: nothing
    bool pass;
  } cases[] = {
      {"guest on an Everyone route", "/{$}", session({"Guest", "Everyone"}), true},
      {"only Admin on an Everyone route", "/{$}", session({"Admin"}), false},
      {"role in other letter case", "/{$}", session({"everyone"}), false},
      {"no roles at all", "/{$}", session({}), false},
      {"second allowed role held", "/staff", session({"Guest", "Editor"}), true},
      {"first allowed role held", "/staff", session({"Admin"}), true},
      {"none of the allowed roles", "/staff", session({"Guest", "Everyone"}), false},
      {"route with an empty roles list", "/empty", session({}), true},
      {"route without an entry", "/other", session({}), true},
      {"route without an entry, no session", "/other", std::any(), true},
      {"no session in Ctx", "/{$}", std::any(), false},
      {"something else under Sess", "/{$}", std::any(std::string("Everyone")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    varn::HttpRequest hr;
    varn::ResponseWriter w(&hr);
    varn::Req req;
    req.r = &hr;
    req.Pattern = c.pattern;
    if (c.stored.has_value()) req.Ctx["Sess"] = c.stored;
    varn::Res res;
    res.Construct(w, hr);
    EXPECT_EQ(perms.Check(req, res), c.pass);
    if (c.pass) {
      EXPECT_EQ(w.status(), 0);  // nothing written
      EXPECT_EQ(w.bodyText(), "");
    } else {
      EXPECT_EQ(w.status(), 403);
      EXPECT_EQ(w.bodyText(), "No Access");
      EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// The whole chain as the application installs it: session middleware, access middleware,
// routes registered with roles and without, on a router and a map of the suite's own.
class Chain : public ::testing::Test {
 protected:
  static varn::Router& router() {
    static varn::Router r;
    return r;
  }
  static sec::Permissions& perms() {
    static sec::Permissions p;
    return p;
  }
  static void SetUpTestSuite() {
    varn::Router& r = router();
    r.ServeStaticFiles();
    r.AddMiddleware(sess::Middleware);
    r.AddMiddleware([](varn::Req& req, varn::Res res) { return perms().Check(req, res); });
    perms().Route(r, "/{$}", {"Everyone"}, [](varn::Req&, varn::Res res) { res.Send("home"); });
    perms().Route(r, "/admin", {"Admin"}, [](varn::Req&, varn::Res res) { res.Send("admin"); });
    r.Route("/open", [](varn::Req&, varn::Res res) { res.Send("open"); });
    perms().Route(
        r, "/report", {"Admin"}, [](varn::Req&, varn::Res res) { res.Send("report"); },
        varn::Blocking);
  }

  struct Answer {
    int status;
    std::string body, cookie;
  };
  static Answer get(const std::string& target, const std::string& token) {
    varn::HttpRequest hr;
    hr.method = "GET";
    hr.target = target;
    hr.headers = {{"Host", "localhost"}};
    if (!token.empty()) hr.headers.push_back({"Cookie", "VarnToken=" + token});
    varn::ResponseWriter w(&hr);
    router().Serve(hr, w);
    return {w.status(), w.bodyText(), std::string(w.header("Set-Cookie"))};
  }
  static std::string token(const Roles& roles) {
    sess::Sess s = session(roles);
    s.Expires = sess::NextExpiry();
    return s.Token().value;
  }
};

TEST_F(Chain, RolesDecideAndTheCookieIsAlwaysFresh) {
  EXPECT_EQ(*perms().Roles("/{$}"), Roles{"Everyone"});
  EXPECT_EQ(perms().Roles("/open"), nullptr);
  struct Case {
    std::string target, token;
    int status;
    std::string body;
  } cases[] = {
      {"/", "", 200, "home"},
      {"/", token({"Guest", "Everyone"}), 200, "home"},
      {"/", token({"Admin"}), 403, "No Access"},
      {"/?x=1", token({"Admin"}), 403, "No Access"},
      {"/admin", "", 403, "No Access"},
      {"/admin", token({"Admin"}), 200, "admin"},
      {"/open", token({}), 200, "open"},
      {"/open", "", 200, "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.token);
    Answer a = get(c.target, c.token);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.cookie.rfind("VarnToken=", 0), 0u) << a.cookie;
  }
}

// A blocking route keeps its roles: the engine leaves it to the worker pool, which checks them.
TEST_F(Chain, BlockingRouteKeepsItsRoles) {
  varn::HttpRequest hr;
  hr.method = "GET";
  hr.target = "/report";
  hr.headers = {{"Host", "localhost"}};
  varn::ResponseWriter w(&hr);
  EXPECT_FALSE(router().ServeInline(hr, w));
  EXPECT_EQ(*perms().Roles("/report"), Roles{"Admin"});
  EXPECT_EQ(get("/report", "").status, 403);
  EXPECT_EQ(get("/report", token({"Admin"})).body, "report");
}

TEST(AccessRoute, SamePatternTwiceEndsStartUp) {
  EXPECT_EXIT(
      {
        varn::InitRouter();
        auto h = [](varn::Req&, varn::Res) {};
        sec::Route("/dup", {"A"}, h);
        sec::Route("/dup", {"B"}, h);
      },
      ::testing::ExitedWithCode(1), "/dup");
}

// The process-wide map and router that start-up fills, in a child process: Route records the
// roles that Middleware then reads.
TEST(AccessRoute, FillsTheMapThatMiddlewareReads) {
  EXPECT_EXIT(
      {
        varn::InitRouter();
        sec::Route("/staff", {"Admin"}, [](varn::Req&, varn::Res) {});
        varn::HttpRequest hr;
        hr.method = "GET";
        hr.target = "/staff";
        varn::ResponseWriter w(&hr);
        varn::Req req;
        req.Construct(hr);
        varn::Res res;
        res.Construct(w, hr);
        bool recorded = *sec::permissions.Roles("/staff") == Roles{"Admin"};
        bool refused = !sec::Middleware(req, res) && w.bodyText() == "No Access";
        std::exit(recorded && refused && req.Pattern == "/staff" ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(SameOrigin, RefusesUnsafeRequestsFromOtherOrigins) {
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Host: shop.test:8080
    bool pass;
  } cases[] = {
      {"POST", {{"Origin", "http://shop.test:8080"}}, true},
      {"POST", {{"Origin", "HTTP://Shop.Test:8080"}}, true},
      {"POST", {{"Origin", "http://evil.test:8080"}}, false},
      {"POST", {{"Origin", "http://shop.test:8081"}}, false},
      {"POST", {{"Origin", "http://shop.test"}}, false},
      {"POST", {{"Origin", "http://shop.test:8080.evil.test"}}, false},
      {"POST", {{"Origin", "null"}}, false},
      {"PUT", {{"Origin", "https://evil.test"}}, false},
      {"PATCH", {{"Origin", "https://evil.test"}}, false},
      {"DELETE", {{"Origin", "https://evil.test"}}, false},
      {"GET", {{"Origin", "https://evil.test"}}, true},
      {"HEAD", {{"Origin", "https://evil.test"}}, true},
      {"OPTIONS", {{"Origin", "https://evil.test"}}, true},
      // Without Origin the Referer decides; Origin wins when both are there.
      {"POST", {{"Referer", "http://shop.test:8080/signin?x=1"}}, true},
      {"POST", {{"Referer", "http://evil.test/page"}}, false},
      {"POST", {{"Referer", "http://user@shop.test:8080/"}}, false},
      {"POST", {{"Origin", "http://shop.test:8080"}, {"Referer", "http://evil.test/"}}, true},
      {"POST", {{"Origin", "http://evil.test"}, {"Referer", "http://shop.test:8080/"}}, false},
      {"POST", {}, true},  // no browser: nothing to judge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.headers.empty() ? "" : " " + c.headers[0].second));
    varn::HttpRequest hr;
    hr.method = c.method;
    hr.target = "/form";
    hr.headers = {{"Host", "shop.test:8080"}};
    hr.headers.insert(hr.headers.end(), c.headers.begin(), c.headers.end());
    varn::ResponseWriter w(&hr);
    varn::Req req;
    req.r = &hr;
    varn::Res res;
    res.Construct(w, hr);
    EXPECT_EQ(sec::SameOrigin(req, res), c.pass);
    EXPECT_EQ(w.status(), c.pass ? 0 : 403);
  }
  // Default ports are the same origin as none.
  for (auto [origin, host] :
       {std::pair{"http://a.test", "a.test:80"}, {"https://a.test:443", "a.test"}}) {
    varn::HttpRequest hr;
    hr.method = "POST";
    hr.headers = {{"Host", host}, {"Origin", origin}};
    varn::ResponseWriter w(&hr);
    varn::Req req;
    req.r = &hr;
    varn::Res res;
    res.Construct(w, hr);
    EXPECT_TRUE(sec::SameOrigin(req, res)) << origin << " " << host;
  }
}

TEST(Password, HashAndCheck) {
  auto a = sec::HashPassword("correct horse");
  auto b = sec::HashPassword("correct horse");
  ASSERT_FALSE(a.err);
  ASSERT_FALSE(b.err);
  // A fresh salt each time; the iteration count is stored.
  EXPECT_NE(a.value, b.value);
  EXPECT_TRUE(a.value.starts_with("pbkdf2-sha256$600000$")) << a.value;
  EXPECT_TRUE(sec::CheckPassword("correct horse", a.value));
  EXPECT_FALSE(sec::CheckPassword("correct horsf", a.value));
  EXPECT_FALSE(sec::CheckPassword("", a.value));

  std::string fields[4];
  std::string_view rest = a.value;
  for (auto& f : fields) {
    f = std::string(rest.substr(0, rest.find('$')));
    rest.remove_prefix(std::min(rest.size(), f.size() + 1));
  }
  // The stored count is the one used: a known vector (RFC 7914 section 11, 1 iteration,
  // salt "salt", password "passwd"), its first 32 bytes.
  const std::string known = "pbkdf2-sha256$1$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw";
  EXPECT_TRUE(sec::CheckPassword("passwd", known));
  for (const std::string& bad : {
           std::string("pbkdf2-sha1$1$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"),
           std::string("pbkdf2-sha256$2$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"),
           std::string("pbkdf2-sha256$0$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"),
           std::string("pbkdf2-sha256$1x$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"),
           std::string(
               "pbkdf2-sha256$999999999999$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"),
           std::string("pbkdf2-sha256$1$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INr"),
           std::string("pbkdf2-sha256$1$c2FsdA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw$x"),
           std::string("pbkdf2-sha256$1$c2F*dA$VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"),
           fields[0] + "$" + fields[1] + "$" + fields[2],
           std::string(""),
       })
    EXPECT_FALSE(sec::CheckPassword("passwd", bad)) << bad;
}

}  // namespace
