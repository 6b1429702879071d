// The router, the route wrapper, Req and Res, driven through Serve as the HTTP engine drives it.
#include "varn/router.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "varn/htmltext.h"
#include "varn/httpdate.h"

namespace varn {
namespace {

// Each case builds its request here and passes it to serve, which runs the router on the test's
// own thread with no socket, or to ServeInline or Construct directly. The default Host header is
// what the expected AppURL of "/localhost:3000" comes from; a case that gives its own headers
// replaces the whole list, Host included.
HttpRequest request(std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {
                        {"Host", "localhost:3000"}}) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

// Status and body are copied out for short comparisons; the writer is kept as well so that a case
// can look at headers.
struct Answer {
  int status;
  std::string body;
  ResponseWriter w;
};

// Calls Serve and then Finish, the order the engine uses on its worker pool. Status and body are
// read after Finish, when the answer is complete.
Answer serve(const Router& router, HttpRequest r) {
  Answer a{0, {}, ResponseWriter(&r)};
  router.Serve(r, a.w);
  a.w.Finish();
  a.status = a.w.status();
  a.body = a.w.bodyText();
  return a;
}

// What the fixture route saw of its Req, one field a line.
std::string describe(const Req& req) {
  // Ctx is shown as a count, not by content. A route without an {id} wildcard, such as "/{$}",
  // yields an empty id here rather than an error.
  return "AppURL=" + req.AppURL + "\nPath=" + req.Path + "\nParentPath=" + req.ParentPath +
         "\nPattern=" + req.Pattern + "\nCtx=" + std::to_string(req.Ctx.size()) +
         "\nid=" + std::string(req.PathValue("id")) + "\n";
}

// The cases share one router, filled before the first of them runs. A pattern can be registered
// once only, since a duplicate ends the process, so a case that adds a route must pick a path no
// other case uses.
class RouterTest : public ::testing::Test {
 protected:
  // A function-local static is built on first use and lives until the process ends, so the same
  // routes serve the whole suite.
  static Router& router() {
    static Router r;
    return r;
  }
  static void SetUpTestSuite() {
    Router& r = router();
    r.ServeStaticFiles();
    // "{$}" ties the pattern to "/" itself. The 404 expected for /other depends on it, as a plain
    // "/" would match everything below it too.
    r.Route("/{$}", [](Req& req, Res res) { res.Send(describe(req)); });
    r.Route("GET /items/{id}", [](Req& req, Res res) { res.Send(describe(req)); });
    // Sharing the path with the GET route gives DELETE /items/1 an Allow list of more than one
    // pattern: "GET, HEAD, POST", HEAD coming with GET.
    r.Route("POST /items/{id}", [](Req&, Res res) { res.Send("posted"); });
    r.Route("/chain", [](Req&, Res res) { res.Send("handler\n"); });
    r.Route("/status", [](Req&, Res res) {
      res.Status(403);
      res.Send("No Access");
    });
    // Sets a status and writes nothing, to show that the status survives without a body.
    r.Route("/status-empty", [](Req&, Res res) { res.Status(500); });
    r.Route("/cookies", [](Req&, Res res) {
      res.Cookie("a", "1");
      // A space is not allowed in a cookie name, so this call adds no header line; the test counts
      // on exactly two lines from this route.
      res.Cookie("bad name", "x");
      res.Cookie("b", "two words");
      res.Send("<p>body</p>");
      // Comes after Send has written body text, when the headers can no longer change, so it must
      // leave no trace.
      res.Cookie("late", "3");
    });
    // The target comes from the request's X-To header, so one route serves the whole table. The
    // trailing slash makes the pattern match any path below /redirect/, which gives the cases base
    // paths of different depth.
    r.Route("/redirect/", [](Req& req, Res res) { res.Redirect(req.r->Header("X-To")); });
    r.Route(
        "/waits", [](Req&, Res res) { res.Send("waited"); }, Blocking);
    // Middleware acts only on requests that ask for it, so the other cases see an empty chain.
    r.AddMiddleware([](Req& req, Res res) {
      // Returning true lets the chain go on to the next middleware and then the handler; false
      // ends the request with whatever has been written so far.
      if (req.r->Header("X-Chain").empty()) return true;
      res.Send("first(ctx=" + std::to_string(req.Ctx.size()) + ")\n");
      // Adds one entry to the Ctx that the next middleware receives, which is why the second
      // prints ctx=1 after the first printed ctx=0.
      req.Ctx["seen"] = 1;
      return req.r->Header("X-Chain") != "stop-first";
    });
    r.AddMiddleware([](Req& req, Res res) {
      if (req.r->Header("X-Chain").empty()) return true;
      res.Send("second(ctx=" + std::to_string(req.Ctx.size()) + ")\n");
      return req.r->Header("X-Chain") != "stop-second";
    });
  }
};

// Path keeps the query and the escapes as sent, while PathValue is decoded: /items/a%20b gives id
// "a b". ParentPath cuts at the last slash even inside the query, so /items/42?x=1/2 becomes
// /items/42?x=1. HEAD is served by the GET pattern and its body is still seen here, because
// leaving it out is the work of the engine's serializeHead.
TEST_F(RouterTest, ReqFieldsOfTheHomeRoute) {
  struct Case {
    const char *method, *target, *want;
  } cases[] = {
      {"GET", "/", "AppURL=/localhost:3000\nPath=/\nParentPath=\nPattern=/{$}\nCtx=0\nid=\n"},
      {"GET", "/?a=b",
       "AppURL=/localhost:3000\nPath=/?a=b\nParentPath=\nPattern=/{$}\nCtx=0\nid=\n"},
      {"POST", "/", "AppURL=/localhost:3000\nPath=/\nParentPath=\nPattern=/{$}\nCtx=0\nid=\n"},
      {"GET", "/items/42?x=1/2",
       "AppURL=/localhost:3000\nPath=/items/42?x=1/2\nParentPath=/items/42?x=1\nPattern=GET "
       "/items/{id}\nCtx=0\nid=42\n"},
      {"HEAD", "/items/a%20b",
       "AppURL=/localhost:3000\nPath=/items/a%20b\nParentPath=/items\nPattern=GET "
       "/items/{id}\nCtx=0\nid=a b\n"},
  };
  for (const Case& c : cases) {
    Answer a = serve(router(), request(c.method, c.target));
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.body, c.want) << c.method << ' ' << c.target;
    // The type follows the content: this text starts with no markup, whereas the "<p>body</p>" of
    // /cookies is expected as text/html.
    EXPECT_EQ(a.w.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

// The engine asks ServeInline first; a Blocking route is left to Serve on the worker pool.
TEST_F(RouterTest, BlockingRoutesAreLeftToTheWorkerPool) {
  struct Case {
    std::string target;
    // "/waits/" is true because the pattern "/waits" has no trailing slash and does not match it;
    // the router then answers by itself, as it does for /missing.
    bool inlineAnswer;
  } cases[] = {{"/waits", false}, {"/chain", true}, {"/missing", true}, {"/waits/", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpRequest r = request("GET", c.target);
    ResponseWriter w(&r);
    // On false the writer must be untouched, since the engine passes the same request and writer
    // on to Serve.
    EXPECT_EQ(router().ServeInline(r, w), c.inlineAnswer);
    w.Finish();
    if (c.inlineAnswer) {
      EXPECT_NE(w.bodyText(), "");
    } else {
      EXPECT_EQ(w.headers().size(), 0u);  // nothing was written
      EXPECT_EQ(w.bodyText(), "");
    }
  }
  // Serve runs a Blocking route like any other; choosing the thread is left to the caller.
  EXPECT_EQ(serve(router(), request("GET", "/waits")).body, "waited");
}

// The path is cut at its last slash and repeated slashes are merged: "/a/b/" loses just the final
// slash and gives "/a/b", and "//a//b/c" gives "/a/b". With a single leading slash nothing is
// left, so "/a" gives an empty parent.
TEST_F(RouterTest, ParentPathExamples) {
  struct Case {
    const char *path, *parent;
  } cases[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"},       {"/", ""}, {"/a", ""}, {"//a//b/c", "/a/b"},
      {"/a/b?x=1", "/a"}, {"/a?x=/y/z", "/a?x=/y"}};
  for (const Case& c : cases) {
    Req req;
    // Construct alone is run, with no routing, so a path such as "//a//b/c", which the router
    // would redirect to its clean form, can be checked too.
    req.Construct(request("GET", c.path));
    EXPECT_EQ(req.ParentPath, c.parent) << c.path;
  }
}

// No handler runs in these cases. An unclean path is redirected to its clean form with the query
// kept: /a/../items/1 goes to /items/1. The query stands unchanged in Location but is escaped in
// the HTML link, where a quote becomes &#34;. The redirect of a POST has no body.
TEST_F(RouterTest, AnswersOfTheRouterItself) {
  struct Case {
    const char *method, *target;
    int status;
    // A row checks one header, so an answer with two headers of interest takes two rows.
    const char *body, *header, *value;
  } cases[] = {
      {"GET", "/other", 404, "404 page not found\n", "X-Content-Type-Options", "nosniff"},
      {"GET", "/other", 404, "404 page not found\n", "Content-Type", "text/plain; charset=utf-8"},
      {"POST", "/app/pub/x", 405, "Method Not Allowed\n", "Allow", "GET, HEAD"},
      {"DELETE", "/items/1", 405, "Method Not Allowed\n", "Allow", "GET, HEAD, POST"},
      {"DELETE", "/items/1", 405, "Method Not Allowed\n", "Content-Type",
       "text/plain; charset=utf-8"},
      {"GET", "/app/pub", 301, "<a href=\"/app/pub/\">Moved Permanently</a>.\n", "Location",
       "/app/pub/"},
      {"GET", "/a/../items/1?q=\"<x>\"", 301,
       "<a href=\"/items/1?q=&#34;&lt;x&gt;&#34;\">Moved Permanently</a>.\n", "Location",
       "/items/1?q=\"<x>\""},
      {"POST", "//chain", 301, "", "Location", "/chain"},
      {"GET", "/items/%zz", 400, "400 Bad Request\n", "Content-Type", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    Answer a = serve(router(), request(c.method, c.target));
    EXPECT_EQ(a.status, c.status) << c.method << ' ' << c.target;
    EXPECT_EQ(a.body, c.body) << c.method << ' ' << c.target;
    EXPECT_EQ(a.w.header(c.header), c.value) << c.method << ' ' << c.target;
  }
}

// The bodies show the order of the calls, as each step appends its own line. A chain that stops
// early still answers 200 with the lines written up to that point.
TEST_F(RouterTest, MiddlewareRunsInOrderAndStops) {
  struct Case {
    const char *chain, *body;
  } cases[] = {
      {"all", "first(ctx=0)\nsecond(ctx=1)\nhandler\n"},
      {"stop-first", "first(ctx=0)\n"},
      {"stop-second", "first(ctx=0)\nsecond(ctx=1)\n"},
  };
  for (const Case& c : cases) {
    Answer a = serve(router(), request("GET", "/chain", {{"Host", "h"}, {"X-Chain", c.chain}}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.body) << c.chain;
  }
  // The static route runs no middleware.
  Answer a = serve(router(), request("GET", "/app/pub/none", {{"X-Chain", "all"}}));
  // X-Chain was set to "all", so any middleware that ran would have put its line before this body.
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
}

TEST_F(RouterTest, StatusBeforeTheFirstWrite) {
  Answer a = serve(router(), request("GET", "/status"));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "No Access");
  EXPECT_EQ(a.w.header("Content-Type"), "text/plain; charset=utf-8");
  // Without a write there is no body to fix the status, yet it must not fall back to 200.
  Answer e = serve(router(), request("GET", "/status-empty"));
  EXPECT_EQ(e.status, 500);
  EXPECT_EQ(e.body, "");
}

TEST_F(RouterTest, SetCookieLinesBeforeTheBodyOnly) {
  // The handler reads the clock somewhere between these two readings, so the test accepts an
  // expiry counted from any second in that span. One fixed second would fail whenever the clock
  // ticks over during the call.
  std::time_t before = std::time(nullptr);
  Answer a = serve(router(), request("GET", "/cookies"));
  std::time_t after = std::time(nullptr);
  std::vector<std::string> lines;
  for (const auto& [k, v] : a.w.headers())
    if (k == "Set-Cookie") lines.push_back(v);
  // An assertion that ends the test, because lines[0] and lines[1] are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  // The date is the moment of the call plus 365 days.
  bool dated = false;
  for (std::time_t t = before; t <= after; ++t)
    dated = dated || lines[0] == "a=1; Path=/; Expires=" + formatHttpDate(t + 365 * 86400) +
                                     "; HttpOnly; Secure; SameSite=Strict";
  EXPECT_TRUE(dated) << lines[0];
  // A value with a space is sent in quotes. The date is left out here, its rule having been
  // checked on the first line.
  EXPECT_TRUE(lines[1].starts_with("b=\"two words\"; Path=/; Expires=")) << lines[1];
  EXPECT_EQ(a.w.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.body, "<p>body</p>");
}

// A relative target replaces what follows the last slash of the request path: from
// /redirect/a/b?q=1, "../c?x=2" starts at /redirect/a/, goes up to /redirect/ and gives
// /redirect/c?x=2, the old query dropped. "?page=2" keeps the whole path. "/abs//x" is cleaned,
// but "//cdn.test/x" names a host and stays as it is. CR and LF each turn into a space, so the
// value cannot start a new header line.
TEST_F(RouterTest, RedirectResolvesAgainstTheRequestPath) {
  struct Case {
    const char *method, *target, *to, *location;
  } cases[] = {
      {"GET", "/redirect/a/b", "c", "/redirect/a/c"},
      {"GET", "/redirect/a/b/", "c", "/redirect/a/b/c"},
      {"GET", "/redirect/a/b?q=1", "../c?x=2", "/redirect/c?x=2"},
      {"GET", "/redirect/a/b", "./", "/redirect/a/"},
      {"GET", "/redirect/a/b", "..", "/redirect/"},
      {"GET", "/redirect/a/b", "/abs//x", "/abs/x"},
      {"GET", "/redirect/a/b", "https://example.test/p", "https://example.test/p"},
      {"GET", "/redirect/a/b", "//cdn.test/x", "//cdn.test/x"},
      {"GET", "/redirect/a/b", "?page=2", "/redirect/a/b?page=2"},
      {"GET", "/redirect/x", "a\r\nSet-Cookie: evil=1", "/redirect/a  Set-Cookie: evil=1"},
  };
  for (const Case& c : cases) {
    Answer a = serve(router(), request(c.method, c.target, {{"X-To", c.to}}));
    // The route passes no status, so this is the default of Redirect.
    EXPECT_EQ(a.status, 307) << c.to;
    EXPECT_EQ(a.w.header("Location"), c.location) << c.target << " + " << c.to;
    EXPECT_EQ(a.body, "<a href=\"" + htmlEscape(c.location) + "\">Temporary Redirect</a>.\n");
  }
  // A redirect answers POST with the same status and Location but without the HTML link.
  Answer post = serve(router(), request("POST", "/redirect/a", {{"X-To", "b"}}));
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.w.header("Location"), "/redirect/b");
  EXPECT_EQ(post.body, "");
}

// Both Cookie lines are searched, whatever the letter case of the header name, and the first match
// wins: VarnToken is "first", not "second". Quotes around a value are removed. A missing cookie
// and an empty name give different errors.
TEST_F(RouterTest, RequestCookies) {
  Req req;
  HttpRequest r = request(
      "GET", "/", {{"Cookie", "a=1; VarnToken=first"}, {"cookie", "VarnToken=second; q=\"x y\""}});
  req.Construct(r);
  struct Case {
    const char* name;
    const char* value;
    const char* error;
  } cases[] = {
      {"VarnToken", "first", ""},
      {"q", "x y", ""},
      {"a", "1", ""},
      {"missing", "", "cookie \"missing\" is not present"},
      {"", "", "cookie name is empty"},
  };
  for (const Case& c : cases) {
    auto [value, err] = req.Cookie(c.name);
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(err.text(), c.error) << c.name;
    // The error converts to true exactly when the row expects a text.
    EXPECT_EQ(static_cast<bool>(err), *c.error != '\0');
  }
}

TEST_F(RouterTest, ResponseHelpers) {
  // The {what} segment picks the helper to run. Any other value is parsed as a redirect status, so
  // a new word needs its own branch before the last one, or std::stoi throws.
  router().Route("/helpers/{what}", [](Req& req, Res res) {
    std::string_view what = req.PathValue("what");
    if (what == "header") {
      res.SetHeader("X-A", "1");
      res.SetHeader("x-a", "2");  // replaces, whatever the letter case
      // CR and LF each become a space, leaving one header line and no Set-Cookie.
      res.SetHeader("X-B", "v\r\nSet-Cookie: evil=1");
      res.SetHeader("bad name", "x");
      res.Send("text");
      res.SetHeader("X-Late", "never");
    } else if (what == "json") {
      // nlohmann::json keeps object keys sorted, so Roles comes out before User_name. The byte
      // 0xff is not valid UTF-8 and is written as U+FFFD, the bytes ef bf bd, instead of failing
      // the answer.
      res.Json(
          nlohmann::json{{"User_name", "a\"</script>\xff"}, {"Roles", nlohmann::json::array()}});
    } else if (what == "clear") {
      res.ClearCookie("VarnToken");
      res.ClearCookie("bad name");
    } else {
      res.Redirect("/to", std::stoi(std::string(what)));
    }
  });
  Answer h = serve(router(), request("GET", "/helpers/header"));
  EXPECT_EQ(h.w.header("X-A"), "2");
  EXPECT_EQ(h.w.header("X-B"), "v  Set-Cookie: evil=1");
  EXPECT_EQ(h.w.header("Set-Cookie"), "");
  EXPECT_EQ(h.w.header("X-Late"), "");
  int named = 0;
  for (const auto& [k, v] : h.w.headers()) named += EqualFold(k, "X-A") || k == "bad name";
  // One match means that the second SetHeader replaced the first despite the other letter case,
  // and that "bad name" was dropped.
  EXPECT_EQ(named, 1);

  Answer j = serve(router(), request("GET", "/helpers/json"));
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.w.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(j.body, "{\"Roles\":[],\"User_name\":\"a\\\"</script>\xef\xbf\xbd\"}");

  Answer c = serve(router(), request("GET", "/helpers/clear"));
  std::vector<std::string> lines;
  for (const auto& [k, v] : c.w.headers())
    if (k == "Set-Cookie") lines.push_back(v);
  // Comparing the whole list also shows that the badly named cookie added no line.
  EXPECT_EQ(lines,
            std::vector<std::string>{"VarnToken=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; "
                                     "Max-Age=0; HttpOnly; Secure; SameSite=Strict"});

  struct Case {
    const char* method;
    int asked, status;
    const char* body;
  } cases[] = {
      {"GET", 301, 301, "<a href=\"/to\">Moved Permanently</a>.\n"},
      {"GET", 302, 302, "<a href=\"/to\">Found</a>.\n"},
      {"POST", 303, 303, ""},
      {"GET", 303, 303, "<a href=\"/to\">See Other</a>.\n"},
      {"GET", 307, 307, "<a href=\"/to\">Temporary Redirect</a>.\n"},
      {"GET", 308, 308, "<a href=\"/to\">Permanent Redirect</a>.\n"},
      {"GET", 200, 307, "<a href=\"/to\">Temporary Redirect</a>.\n"},
  };
  // A status that is no redirect falls back to the default: asking for 200 gives 307.
  for (const Case& k : cases) {
    Answer a = serve(router(), request(k.method, "/helpers/" + std::to_string(k.asked)));
    EXPECT_EQ(a.status, k.status) << k.asked;
    EXPECT_EQ(a.w.header("Location"), "/to");
    EXPECT_EQ(a.body, k.body) << k.method << ' ' << k.asked;
  }
}

// Pages registered for error statuses, on a router of its own.
class ErrorPageTest : public ::testing::Test {
 protected:
  // Kept apart from RouterTest's router, whose cases expect the plain-text answers that these
  // pages replace.
  static Router& router() {
    static Router r;
    return r;
  }
  static void SetUpTestSuite() {
    Router& r = router();
    r.ServeStaticFiles();
    r.Route("GET /only-get", [](Req&, Res res) { res.Send("got"); });
    r.Route("/tree/", [](Req&, Res res) { res.Send("tree"); });
    r.Route("/refuse", [](Req& req, Res res) { Fail(req, res, 403, "No Access"); });
    r.Route("/gone", [](Req& req, Res res) { Fail(req, res, 410, "410 Gone\n"); });
    r.Route("/throw", [](Req&, Res res) {
      // Set before the throw, to show that headers already added stay on the error page.
      res.Cookie("kept", "1");
      throw std::runtime_error("disk\non fire");
    });
    // Differs from /throw in having written body text first, after which no page can take the
    // answer's place.
    r.Route("/throw-late", [](Req&, Res res) {
      res.Send("half");
      throw std::runtime_error("too late");
    });
    // 410 is left out on purpose of the table, so /gone shows the answer for a status without a
    // page. The status is captured by value because the page runs long after the loop has ended.
    for (int status : {403, 404, 405, 500})
      r.ErrorPage(status, [status](Req& req, Res res) {
        // The page sets no status itself; the one being answered is already in place.
        res.Send("<!DOCTYPE html><p>page " + std::to_string(status) + " for " + req.Path + "</p>");
      });
  }
};

TEST_F(ErrorPageTest, PagesAnswerWithTheirStatusAndTheRouterKeepsItsOwnHeaders) {
  struct Case {
    const char *method, *target;
    int status;
    const char *body, *header, *value;
  } cases[] = {
      {"GET", "/missing", 404, "<!DOCTYPE html><p>page 404 for /missing</p>", "Content-Type",
       "text/html; charset=utf-8"},
      {"GET", "/app/pub/nothing-here", 404,
       "<!DOCTYPE html><p>page 404 for /app/pub/nothing-here</p>", "Content-Type",
       "text/html; charset=utf-8"},
      {"POST", "/only-get", 405, "<!DOCTYPE html><p>page 405 for /only-get</p>", "Allow",
       "GET, HEAD"},
      {"GET", "/refuse", 403, "<!DOCTYPE html><p>page 403 for /refuse</p>", "Content-Type",
       "text/html; charset=utf-8"},
      {"GET", "/throw", 500, "<!DOCTYPE html><p>page 500 for /throw</p>", "Set-Cookie",
       "kept=1; Path=/; Expires="},
      // No page for 410: the text given to Fail; the router's redirect is untouched.
      {"GET", "/gone", 410, "410 Gone\n", "Content-Type", "text/plain; charset=utf-8"},
      {"GET", "/tree", 301, "<a href=\"/tree/\">Moved Permanently</a>.\n", "Location", "/tree/"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    Answer a = serve(router(), request(c.method, c.target));
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    // Compares the start only, because the Set-Cookie value goes on with a date that changes from
    // run to run.
    EXPECT_TRUE(a.w.header(c.header).starts_with(c.value))
        << c.target << ": " << a.w.header(c.header);
    // Just the handler that threw is logged. The line break in "disk\non fire" becomes a space,
    // which keeps the report on one line.
    EXPECT_EQ(console, std::string(c.target) == "/throw"
                           ? "500 GET /throw (route \"/throw\"): disk on fire\n"
                           : "")
        << c.target;
  }
}

TEST_F(ErrorPageTest, AHandlerThatThrowsAfterWritingGoesOnToTheEngine) {
  HttpRequest r = request("GET", "/throw-late");
  // The writer is made here rather than through serve, so that what was written can still be read
  // after the exception.
  ResponseWriter w(&r);
  ::testing::internal::CaptureStdout();
  // The router logs the exception and passes it on. The engine catches it and, as the headers are
  // already fixed, sends what was written and closes the connection.
  EXPECT_THROW(router().Serve(r, w), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "500 GET /throw-late (route \"/throw-late\"): too late\n");
  EXPECT_EQ(w.bodyText(), "half");
}

// EXPECT_EXIT runs its statement in a child process, so the exit of a refused Route leaves this
// process and its router as they were.
class RouterDeathTest : public ::testing::Test {
 protected:
  static Router& router() {
    static Router r;
    return r;
  }
  static void SetUpTestSuite() {
    Router& r = router();
    r.ServeStaticFiles();
    // The handlers are empty because just the patterns matter here.
    r.Route("/{$}", [](Req&, Res) {});
    r.Route("GET /items/{id}", [](Req&, Res) {});
  }
};

TEST_F(RouterDeathTest, ConflictsEndStartUpNamingBothPatterns) {
  struct Case {
    const char* pattern;
    // These are regular expressions, hence the escaped braces and dollar signs. The first is
    // anchored at both ends to check the whole line with its time stamp. "GET /{x}/1" conflicts
    // with "GET /items/{id}" because both match /items/1 while each also matches paths the other
    // does not, so neither is the more specific.
    const char* message;
  } cases[] = {
      {"/{$}",
       "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} pattern \"/\\{\\$\\}\" duplicates the registered "
       "pattern \"/\\{\\$\\}\"\n$"},
      {"GET /{x}/1",
       "pattern \"GET /\\{x\\}/1\" conflicts with the registered pattern \"GET /items/\\{id\\}\""},
      {"GET /app/pub/", "duplicates the registered pattern \"GET /app/pub/\""},
      {"/a{b}", "invalid pattern \"/a\\{b\\}\": a wildcard must be a whole segment"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(router().Route(c.pattern, [](Req&, Res) {}), ::testing::ExitedWithCode(1),
                c.message)
        << c.pattern;
}

// The default router that the free functions fill, each case in a child process of its own.
TEST(DefaultRouterDeathTest, RoutesWaitForInitRouterWhichKeepsTheMiddleware) {
  EXPECT_EXIT(Route("/x", [](Req&, Res) {}), ::testing::ExitedWithCode(1),
              "Route \"/x\": the router does not exist yet \\(InitRouter\\)");
  // The middleware is added before InitRouter and must still run, giving "early /x". The 405 for
  // POST /app/pub/ shows that the static route is there without a call to ServeStaticFiles. Exit
  // code 3 means both held and 4 that one did not; neither can be mistaken for the 1 of a fatal
  // error.
  EXPECT_EXIT(
      {
        AddMiddleware([](Req&, Res res) {
          res.Send("early ");
          return true;
        });
        InitRouter();
        Route("/x", [](Req& req, Res res) { res.Send(req.Pattern); });
        Answer a = serve(DefaultRouter(), request("GET", "/x"));
        Answer files = serve(DefaultRouter(), request("POST", "/app/pub/"));
        std::exit(a.body == "early /x" && files.status == 405 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace varn
