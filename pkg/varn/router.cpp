#include "varn/router.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <vector>

#include "utils/console.h"
#include "varn/htmltext.h"
#include "varn/mux.h"
#include "varn/static.h"

namespace varn {
namespace {

// One registered route, by the id given to the pattern router.
struct RouteEntry {
  Handler handler;  // empty for the static-file route
  bool blocking = false;
};

}  // namespace

struct Router::State {
  PatternRouter patterns;
  std::vector<RouteEntry> routes;
  std::vector<middlewareHandler> middleware;
  std::map<int, Handler> errorPages;  // by status
  // "app/pub", opened once when the static route is registered (start-up has generated into it
  // by then); -1 when it did not exist, and then opened for each request.
  int staticRoot = -1;
  bool made = true;  // false for the default router until InitRouter
  ~State() {
    if (staticRoot >= 0) ::close(staticRoot);
  }
};

namespace {

constexpr const char* kStaticDir = "app/pub";
constexpr std::string_view kStaticPrefix = "/app/pub/";
constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kServerError = "500 Internal Server Error\n";

int openStaticDir() { return ::open(kStaticDir, O_PATH | O_DIRECTORY | O_CLOEXEC); }

void registerRoute(Router::State& s, const std::string& pattern, RouteEntry route) {
  if (!s.made)
    utils::Fatal("Route \"" + pattern + "\": the router does not exist yet (InitRouter)");
  int id = static_cast<int>(s.routes.size());
  if (utils::Error err = s.patterns.add(pattern, id)) utils::Fatal(err.text());
  s.routes.push_back(std::move(route));
}

const Handler* errorPage(const Router::State& s, int status) {
  auto it = s.errorPages.find(status);
  return it == s.errorPages.end() ? nullptr : &it->second;
}

// One console line for a handler that threw, so that the fault is not lost with the 500:
// method, target, the route's pattern and the exception's text, line breaks made blanks.
void logThrow(const Req& req, std::string_view what) {
  std::string line = "500 ";
  if (req.r) line += req.r->method + " " + req.r->target;
  line += " (route \"" + req.Pattern + "\"): ";
  line += what;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  utils::Line(line);
}

}  // namespace

Router::Router() : s_(std::make_unique<State>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::ServeStaticFiles() {
  if (s_->staticRoot < 0) s_->staticRoot = openStaticDir();
  registerRoute(*s_, "GET /app/pub/", {});
}

void Router::AddMiddleware(middlewareHandler fun) { s_->middleware.push_back(std::move(fun)); }

void Router::Route(const std::string& pattern, Handler handler, RouteMode mode) {
  registerRoute(*s_, pattern, {std::move(handler), mode == RouteMode::Blocking});
}

void Router::ErrorPage(int status, Handler handler) {
  if (!s_->made)
    utils::Fatal("ErrorPage " + std::to_string(status) +
                 ": the router does not exist yet (InitRouter)");
  s_->errorPages[status] = std::move(handler);
}

// A Req of its own for the page, no middleware.
bool Router::routerPage(const HttpRequest& hr, ResponseWriter& w, int status) const {
  if (!errorPage(*s_, status)) return false;
  Req req;
  req.Construct(hr, PatternOf(hr), *this);
  Res res;
  res.Construct(w, hr);
  Fail(req, res, status, {});
  return true;
}

void Router::NotFound(const HttpRequest& req, ResponseWriter& w) const {
  if (!routerPage(req, w, 404)) plainAnswer(w, 404, kNotFound);
}

std::string Router::PatternOf(const HttpRequest& req) const {
  RouteLookup l = s_->patterns.lookup(req.method, req.target);
  return l.kind == RouteLookup::found ? std::string(l.pattern) : std::string();
}

void Router::Fail(Req& req, Res res, int status, std::string_view text) const {
  ResponseWriter& w = *res.w;
  if (w.headersFixed()) return;
  const Handler* page = errorPage(*s_, status);
  if (!page) {
    plainAnswer(w, status, text);
    return;
  }
  // The page decides its own type; the status stays unless the page sets another.
  w.RemoveHeader("Content-Type");
  w.SetStatus(status);
  try {
    (*page)(req, res);
  } catch (const std::exception& e) {
    logThrow(req, e.what());
    plainAnswer(w, status, text.empty() ? kServerError : text);
  } catch (...) {
    logThrow(req, "unknown exception");
    plainAnswer(w, status, text.empty() ? kServerError : text);
  }
}

namespace {

// The answer for a handler that threw: the 500 page while nothing has been sent, else the
// exception goes on to the engine, which sends what was written and closes the connection.
void answerThrow(const Router& router, Req& req, Res res, std::exception_ptr thrown,
                 std::string_view what) {
  logThrow(req, what);
  if (res.w->headersFixed()) std::rethrow_exception(std::move(thrown));
  router.Fail(req, res, 500, kServerError);
}

// The route wrapper: Req (with the pattern the lookup matched) and Res, the middleware chain
// in order until one stops it, then the handler.
void runRoute(const Router& router, const std::vector<middlewareHandler>& chain,
              const Handler& handler, const HttpRequest& r, ResponseWriter& w,
              std::string_view pattern) {
  Req req;
  req.Construct(r, pattern, router);
  Res res;
  res.Construct(w, r);
  try {
    for (const middlewareHandler& fun : chain)
      if (!fun(req, res)) return;
    handler(req, res);
  } catch (const std::exception& e) {
    answerThrow(router, req, res, std::current_exception(), e.what());
  } catch (...) { answerThrow(router, req, res, std::current_exception(), "unknown exception"); }
}

void serveStaticRoute(const Router& router, int staticRoot, const HttpRequest& req,
                      ResponseWriter& w) {
  TargetParts t = splitTarget(req.target);
  if (!t.ok || !t.path.starts_with(kStaticPrefix)) {
    router.NotFound(req, w);
    return;
  }
  int root = staticRoot;
  bool own = root < 0;
  if (own) root = openStaticDir();
  if (root < 0) {
    router.NotFound(req, w);
    return;
  }
  serveStatic(req, w, root, t.path.substr(kStaticPrefix.size()), t.hasQuery ? t.query : "", router);
  if (own) ::close(root);
}

}  // namespace

bool Router::serve(HttpRequest& req, ResponseWriter& w, bool inlineOnly) const {
  RouteLookup l = s_->patterns.lookup(req.method, req.target);
  switch (l.kind) {
    case RouteLookup::found: {
      const RouteEntry& route = s_->routes[static_cast<size_t>(l.id)];
      if (inlineOnly && route.blocking) return false;
      req.pathValues = std::move(l.values);
      if (route.handler) runRoute(*this, s_->middleware, route.handler, req, w, l.pattern);
      else serveStaticRoute(*this, s_->staticRoot, req, w);
      break;
    }
    case RouteLookup::redirect: redirectAnswer(req, w, 301, l.location); break;
    case RouteLookup::methodNotAllowed:
      w.SetHeader("Allow", l.allow);
      if (!routerPage(req, w, 405)) plainAnswer(w, 405, "Method Not Allowed\n");
      break;
    case RouteLookup::badRequest: plainAnswer(w, 400, "400 Bad Request\n"); break;
    case RouteLookup::notFound: NotFound(req, w); break;
  }
  return true;
}

void Router::Serve(HttpRequest& req, ResponseWriter& w) const { serve(req, w, false); }

bool Router::ServeInline(HttpRequest& req, ResponseWriter& w) const { return serve(req, w, true); }

Router& DefaultRouter() {
  static Router r = [] {
    Router unmade;
    unmade.s_->made = false;
    return unmade;
  }();
  return r;
}

void InitRouter() {
  Router& d = DefaultRouter();
  Router fresh;
  fresh.s_->middleware = std::move(d.s_->middleware);
  fresh.ServeStaticFiles();
  d = std::move(fresh);
}

void AddMiddleware(middlewareHandler fun) { DefaultRouter().AddMiddleware(std::move(fun)); }

void Route(const std::string& pattern, Handler handler, RouteMode mode) {
  DefaultRouter().Route(pattern, std::move(handler), mode);
}

void ErrorPage(int status, Handler handler) {
  DefaultRouter().ErrorPage(status, std::move(handler));
}

void Fail(Req& req, Res res, int status, std::string_view text) {
  (req.router_ ? *req.router_ : DefaultRouter()).Fail(req, res, status, text);
}

}  // namespace varn
