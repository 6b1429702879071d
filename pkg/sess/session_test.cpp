#include "sess/session.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "sess/base64/base64url.h"
#include "sess/config.h"
#include "sess/jwt/jwt.h"
#include "sess/middleware.h"
#include "sess/payload.h"

namespace {

using namespace std::chrono;
using Roles = std::vector<std::string>;

const std::string kSecret = "unit-secret";
// Before any test reads the secret.
const bool kSecretSet = (setenv("VARN_SECRET", kSecret.c_str(), 1), true);

// Everything written to standard output (file descriptor 1) while fn runs.
template <class Fn>
std::string captureStdout(Fn fn) {
  std::fflush(stdout);
  FILE* tmp = std::tmpfile();
  int saved = dup(1);
  dup2(fileno(tmp), 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// One request through the session middleware, with these Cookie header lines.
struct Exchange {
  varn::HttpRequest hr;
  varn::ResponseWriter w{&hr};
  varn::Req req;
  varn::Res res;
  std::string console;
  bool result = false;
};

std::unique_ptr<Exchange> serve(const std::vector<std::string>& cookieHeaders) {
  auto x = std::make_unique<Exchange>();
  x->hr.method = "GET";
  x->hr.target = "/";
  x->hr.headers.push_back({"Host", "localhost:3000"});
  for (const auto& c : cookieHeaders) x->hr.headers.push_back({"Cookie", c});
  x->req.Construct(x->hr);
  x->res.Construct(x->w, x->hr);
  x->console = captureStdout([&] { x->result = sess::Middleware(x->req, x->res); });
  return x;
}

std::string rfc3339(system_clock::time_point t) {
  return sess::FormatRFC3339(sess::LocalInstant(t)).value;
}

// signingInput "." its signature under the secret, computed with OpenSSL's one-shot HMAC.
std::string signInput(const std::string& signingInput) {
  unsigned char d[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), d, &len);
  return signingInput + "." + sess::base64::EncodeURL(std::string(reinterpret_cast<char*>(d), len));
}

std::string mint(const std::string& payload, const std::string& key = kSecret) {
  return sess::jwt::Encode(payload, key).value;
}

std::string userPayload(const std::string& expires,
                        const std::string& roles = R"(,"Roles":["Admin"])") {
  return R"({"User_id":7,"User_name":"ann")" + roles + R"(,"Expires":")" + expires + R"("})";
}

// The token of the one Set-Cookie line, which must have the session cookie's form.
std::string writtenToken(const varn::ResponseWriter& w) {
  std::vector<std::string> lines;
  for (const auto& [k, v] : w.headers()) {
    if (k == "Set-Cookie") lines.push_back(v);
  }
  if (lines.size() != 1) {
    ADD_FAILURE() << lines.size() << " Set-Cookie lines";
    return "";
  }
  static const std::regex kForm(
      "VarnToken=([A-Za-z0-9_.-]+); Path=/; Expires=[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} "
      "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT; HttpOnly; Secure; SameSite=Strict");
  std::smatch m;
  if (!std::regex_match(lines[0], m, kForm)) {
    ADD_FAILURE() << "Set-Cookie: " << lines[0];
    return "";
  }
  return m[1];
}

sess::Sess decodeToken(const std::string& token) {
  sess::Sess s;
  auto d = sess::jwt::Decode(token, kSecret);
  EXPECT_FALSE(d.err) << d.err.text();
  EXPECT_FALSE(sess::DecodePayload(d.payload, s)) << d.payload;
  return s;
}

TEST(SessionMiddleware, CookieStates) {
  auto now = system_clock::now();
  std::string future = rfc3339(now + hours(1)), past = rfc3339(now - seconds(1));
  std::string user = mint(userPayload(future));
  std::string head = user.substr(0, user.rfind('.'));
  // Correctly signed, but the payload part "e30*" is no Base64.
  std::string badPayload = signInput(user.substr(0, user.find('.')) + ".e30*");
  const Roles guestRoles{"Guest", "Everyone"};
  struct Case {
    const char* what;
    std::vector<std::string> cookies;
    std::string console;
    std::int64_t id;
    std::string name;
    Roles roles;
  } cases[] = {
      {"no cookie", {}, "", 0, "Guest", guestRoles},
      {"other cookies only", {"a=b; VarnTokenX=" + user}, "", 0, "Guest", guestRoles},
      {"two parts", {"VarnToken=abc.def"}, "jwt decode error\n", 0, "Guest", guestRoles},
      {"empty value", {"VarnToken="}, "jwt decode error\n", 0, "Guest", guestRoles},
      {"other secret",
       {"VarnToken=" + mint(userPayload(future), "other")},
       "jwt decode error\n",
       0,
       "Guest",
       guestRoles},
      {"signature not Base64",
       {"VarnToken=" + head + ".A"},
       "ERROR: illegal base64 data at input byte 0jwt decode error\n",
       0,
       "Guest",
       guestRoles},
      {"payload not Base64",
       {"VarnToken=" + badPayload},
       "ERROR: illegal base64 data at input byte 3jwt decode error\n",
       0,
       "Guest",
       guestRoles},
      {"payload not the record",
       {"VarnToken=" + mint(R"({"User_id":"7"})")},
       "jwt to session error\n",
       0,
       "Guest",
       guestRoles},
      {"payload faulty after good fields",
       {"VarnToken=" + mint(R"({"User_id":7,"User_name":"ann","Roles":5})")},
       "jwt to session error\n",
       0,
       "Guest",
       guestRoles},
      {"payload null", {"VarnToken=" + mint("null")}, "", 0, "Guest", guestRoles},
      {"expired",
       {"VarnToken=" + mint(userPayload(past))},
       "session expired\n",
       0,
       "Guest",
       guestRoles},
      {"valid", {"VarnToken=" + user}, "", 7, "ann", {"Admin"}},
      {"valid, quoted", {"VarnToken=\"" + user + "\""}, "", 7, "ann", {"Admin"}},
      {"valid, other key spelling",
       {"VarnToken=" + mint(R"({"user_id":7,"user_name":"ann","roles":["Admin"]})")},
       "",
       7,
       "ann",
       {"Admin"}},
      {"valid, no Roles", {"VarnToken=" + mint(userPayload(future, ""))}, "", 7, "ann", guestRoles},
      {"valid, Roles null",
       {"VarnToken=" + mint(userPayload(future, R"(,"Roles":null)"))},
       "",
       7,
       "ann",
       {}},
      {"two cookies: the first counts",
       {"VarnToken=" + user + "; VarnToken=x.y"},
       "",
       7,
       "ann",
       {"Admin"}},
      {"two cookie lines: the first counts",
       {"VarnToken=x.y", "VarnToken=" + user},
       "jwt decode error\n",
       0,
       "Guest",
       guestRoles},
  };
  for (const auto& c : cases) {
    auto before = system_clock::now();
    auto x = serve(c.cookies);
    auto after = system_clock::now();
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(x->result);
    EXPECT_EQ(x->console, c.console);

    auto stored = x->req.Ctx.find("Sess");
    ASSERT_NE(stored, x->req.Ctx.end());
    const auto* s = std::any_cast<sess::Sess>(&stored->second);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->User_id, c.id);
    EXPECT_EQ(s->User_name, c.name);
    EXPECT_EQ(s->Roles, c.roles);
    EXPECT_EQ(s->req, &x->req);
    // Every issued token lives a full lifetime from its issue.
    sess::Instant lo = sess::LocalInstant(before + sess::TokenLifetime);
    sess::Instant hi = sess::LocalInstant(after + sess::TokenLifetime);
    EXPECT_FALSE(s->Expires < lo);
    EXPECT_FALSE(hi < s->Expires);

    sess::Sess written = decodeToken(writtenToken(x->w));
    EXPECT_EQ(written.User_id, c.id);
    EXPECT_EQ(written.User_name, c.name);
    EXPECT_EQ(written.Roles, c.roles);
    EXPECT_EQ(written.Expires, s->Expires);
    EXPECT_EQ(x->w.bodyText(), "");
  }
}

// A visitor who sends back the token just received stays who they were, silently, and gets a
// token again whose expiry is measured from the new request.
TEST(SessionMiddleware, TokenSentBack) {
  auto first = serve({});
  std::string token = writtenToken(first->w);
  for (const auto& t : {token, mint(userPayload(rfc3339(system_clock::now() + hours(2))))}) {
    sess::Sess sent = decodeToken(t);
    auto again = serve({"VarnToken=" + t});
    EXPECT_EQ(again->console, "");
    sess::Sess back = decodeToken(writtenToken(again->w));
    EXPECT_EQ(back.User_id, sent.User_id);
    EXPECT_EQ(back.User_name, sent.User_name);
    EXPECT_EQ(back.Roles, sent.Roles);
    EXPECT_FALSE(back.Expires < sent.Expires);
  }
}

// 10,000 random mutations of a valid user's token: bit flips, cuts, parts swapped or taken from
// other tokens, another alg in a forged header, other secrets. Each is served either as the very
// same user (only when the bytes it verifies to are unchanged) or as the guest, never as anyone
// else; the console stays a handful of lines however many faults there are.
TEST(SessionMiddleware, TamperedTokensNeverChangeTheUser) {
  const std::string future = rfc3339(system_clock::now() + hours(1));
  const std::string payload = userPayload(future);
  const std::string user = mint(payload);
  const std::string guest = writtenToken(serve({})->w);
  auto parts = [](const std::string& t) {
    std::vector<std::string> p;
    for (std::size_t at = 0;;) {
      std::size_t dot = t.find('.', at);
      p.push_back(t.substr(at, dot - at));
      if (dot == std::string::npos) return p;
      at = dot + 1;
    }
  };
  const std::vector<std::string> u = parts(user), g = parts(guest);
  // What an attacker would rather be: another id, more roles.
  const std::string elevated = R"({"User_id":1,"User_name":"root","Roles":["Admin","Everyone"],)"
                               R"("Expires":")" +
                               future + R"("})";
  const std::string elevatedPart = sess::base64::EncodeURL(elevated);
  const std::vector<std::string> algs = {"none", "None", "HS384", "HS512", "RS256", "ES256", ""};
  const std::vector<std::string> secrets = {"", "secret", "unit-secre", "unit-secret ",
                                            "Unit-secret"};

  std::mt19937 rng(14);
  auto pick = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  int same = 0, guests = 0;
  auto started = steady_clock::now();
  std::string console;
  for (int i = 0; i < 10000; ++i) {
    std::string t;
    switch (i % 6) {
      case 0: {  // one to three bit flips anywhere
        t = user;
        for (std::size_t n = 1 + pick(3); n > 0; --n)
          t[pick(t.size())] ^= static_cast<char>(1 << pick(8));
        break;
      }
      case 1:  // cut short, or cut and padded with text of its own
        t = user.substr(0, pick(user.size()));
        if (i % 12 == 7) t += user.substr(pick(user.size()));
        break;
      case 2: {  // the parts reordered, repeated, or taken from the guest's valid token
        const std::vector<std::string>* from[] = {&u, &g};
        auto any = [&] { return (*from[pick(2)])[pick(3)]; };
        t = any() + "." + any() + "." + any();
        if (t == user) t = u[0] + "." + g[1] + "." + u[2];
        break;
      }
      case 3: {  // a forged header naming another alg, the elevated payload, some signature
        std::string head =
            sess::base64::EncodeURL(R"({"alg":")" + algs[pick(algs.size())] + R"(","typ":"JWT"})");
        const std::string sigs[] = {"", u[2], g[2], sess::base64::EncodeURL("x")};
        t = head + "." + (pick(2) ? elevatedPart : u[1]) + "." + sigs[pick(4)];
        break;
      }
      case 4:  // the elevated payload signed with a secret that is not the server's
        t = mint(elevated, secrets[pick(secrets.size())]);
        break;
      default:  // the user's header and signature around the elevated payload
        t = u[0] + "." + elevatedPart + "." + u[2];
        break;
    }
    auto x = serve({"VarnToken=" + t});
    console += x->console;
    const sess::Sess& s = std::any_cast<const sess::Sess&>(x->req.Ctx.at("Sess"));
    sess::Sess written = decodeToken(writtenToken(x->w));
    ASSERT_EQ((std::tuple{written.User_id, written.User_name, written.Roles}),
              (std::tuple{s.User_id, s.User_name, s.Roles}));
    if (s.User_id == 7 && s.User_name == "ann" && s.Roles == Roles{"Admin"}) {
      // Still the user: the mutation left what the signature covers as it was.
      ASSERT_EQ(sess::jwt::Decode(t, kSecret).payload, payload) << t;
      ++same;
    } else {
      ASSERT_EQ((std::tuple{s.User_id, s.User_name, s.Roles}),
                (std::tuple{std::int64_t{0}, std::string("Guest"), Roles{"Guest", "Everyone"}}))
          << t;
      ++guests;
    }
  }
  double seconds = duration<double>(steady_clock::now() - started).count();
  EXPECT_GT(guests, 9000);
  // At most ten lines a second for each of the three kinds of fault, each with its count line.
  std::size_t lines = static_cast<std::size_t>(std::count(console.begin(), console.end(), '\n'));
  EXPECT_LE(lines, 3 * 11 * (static_cast<std::size_t>(seconds) + 2)) << seconds << " s";
  std::cout << "tampered tokens: " << guests << " guests, " << same << " unchanged, " << lines
            << " console lines in " << seconds << " s\n";
}

TEST(Save, EncodingFaultGoesToTheBody) {
  varn::HttpRequest hr;
  varn::ResponseWriter w(&hr);
  sess::Sess s;
  s.res.Construct(w, hr);
  s.User_name = "Guest";
  s.Expires.seconds = sys_days{year{10000} / 1 / 1};
  EXPECT_EQ(s.Token().err.text(), "Expires: year outside of range [0,9999]");
  EXPECT_EQ(s.Token().value, "");
  s.Save();
  EXPECT_EQ(w.header("Set-Cookie"), "");
  EXPECT_EQ(w.bodyText(), "Expires: year outside of range [0,9999]");
}

TEST(HasRole, ExactMatchOnly) {
  sess::Sess guest;
  guest.Roles = {"Guest", "Everyone"};
  sess::Sess none;
  sess::Sess odd;
  odd.Roles = {"", "Admin"};
  struct Case {
    const sess::Sess* s;
    std::string role;
    bool want;
  } cases[] = {
      {&guest, "Everyone", true},   {&guest, "Guest", true},  {&guest, "everyone", false},
      {&guest, "Everyone ", false}, {&guest, "Every", false}, {&guest, "", false},
      {&none, "Everyone", false},   {&none, "", false},       {&odd, "", true},
      {&odd, "Admin", true},        {&odd, "admin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.s->HasRole(c.role), c.want) << "\"" << c.role << "\"";
}

}  // namespace

namespace {

const sess::Sess& stored(const varn::Req& req) {
  return std::any_cast<const sess::Sess&>(req.Ctx.at("Sess"));
}

// The token cookie the middleware wrote gives way to one for the new user; other cookies stay.
TEST(SignIn, ReplacesTheTokenCookieAndTheRecordInCtx) {
  auto x = serve({});
  x->res.Cookie("theme", "dark");
  ASSERT_FALSE(sess::SignIn(x->req, x->res, 7, "ann", {"Member", "Everyone"}));
  std::vector<std::string> cookies;
  for (const auto& [k, v] : x->w.headers())
    if (k == "Set-Cookie") cookies.push_back(v.substr(0, v.find('=')));
  EXPECT_EQ(cookies, (Roles{"theme", "VarnToken"}));
  EXPECT_EQ(stored(x->req).User_name, "ann");
  EXPECT_TRUE(stored(x->req).HasRole("Member"));
  EXPECT_EQ(stored(x->req).req, &x->req);

  // The next request brings the new token back and is ann; signing out makes it the guest.
  x->w.RemoveHeader("Set-Cookie", "theme=");
  std::string token = writtenToken(x->w);
  auto next = serve({"VarnToken=" + token});
  EXPECT_EQ(next->console, "");
  EXPECT_EQ(stored(next->req).User_id, 7);
  EXPECT_EQ(stored(next->req).Roles, (Roles{"Member", "Everyone"}));
  ASSERT_FALSE(sess::SignOut(next->req, next->res));
  sess::Sess out = decodeToken(writtenToken(next->w));
  EXPECT_EQ(out.User_id, 0);
  EXPECT_EQ(out.User_name, "Guest");
  EXPECT_EQ(out.Roles, (Roles{"Guest", "Everyone"}));
  EXPECT_EQ(stored(next->req).User_name, "Guest");
}

TEST(SignIn, AfterTheFirstWriteChangesNothing) {
  auto x = serve({});
  std::string guestToken = writtenToken(x->w);
  x->res.Send("started");
  utils::Error err = sess::SignIn(x->req, x->res, 7, "ann", {"Member"});
  EXPECT_EQ(err.text(), "sign-in: the response has already started");
  EXPECT_EQ(writtenToken(x->w), guestToken);
  EXPECT_EQ(stored(x->req).User_name, "Guest");
}

}  // namespace
