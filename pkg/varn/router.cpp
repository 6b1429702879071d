#include "varn/router.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "utils/console.h"
#include "varn/htmltext.h"
#include "varn/middleware.h"
#include "varn/mux.h"
#include "varn/static.h"

namespace varn {
namespace {

using rawHandler = std::function<void(const HttpRequest&, ResponseWriter&)>;

struct RouterState {
  PatternRouter patterns;
  std::vector<rawHandler> handlers;   // by the id given to the pattern router
  std::vector<bool> blocking;         // by id: marked RouteMode::Blocking
  std::map<int, Handler> errorPages;  // by status
  // "app/pub", opened once when the router is made (start-up has generated into it by then);
  // -1 when it did not exist, and then opened for each request.
  int staticRoot = -1;
  ~RouterState() {
    if (staticRoot >= 0) ::close(staticRoot);
  }
};

constexpr const char* kStaticDir = "app/pub";

int openStaticDir() { return ::open(kStaticDir, O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::unique_ptr<RouterState>& router() {
  static std::unique_ptr<RouterState> r;
  return r;
}

void registerRaw(const std::string& pattern, rawHandler h, RouteMode mode = RouteMode::Inline) {
  RouterState* r = router().get();
  if (!r) utils::Fatal("Route \"" + pattern + "\": the router does not exist yet (InitRouter)");
  int id = static_cast<int>(r->handlers.size());
  if (utils::Error err = r->patterns.add(pattern, id)) utils::Fatal(err.text());
  r->handlers.push_back(std::move(h));
  r->blocking.push_back(mode == RouteMode::Blocking);
}

constexpr std::string_view kStaticPrefix = "/app/pub/";
constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kServerError = "500 Internal Server Error\n";

const Handler* errorPage(int status) {
  RouterState* r = router().get();
  if (!r) return nullptr;
  auto it = r->errorPages.find(status);
  return it == r->errorPages.end() ? nullptr : &it->second;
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

// The answer for a handler that threw: the 500 page while nothing has been sent, else the
// exception goes on to the engine, which sends what was written and closes the connection.
void answerThrow(Req& req, Res res, std::exception_ptr thrown, std::string_view what) {
  logThrow(req, what);
  if (res.w->headersFixed()) std::rethrow_exception(thrown);
  Fail(req, res, 500, kServerError);
}

// A router answer (404, 405) through the application's page for it: a Req of its own, no
// middleware. False when no page is registered.
bool routerPage(const HttpRequest& hr, ResponseWriter& w, int status) {
  if (!errorPage(status)) return false;
  Req req;
  req.Construct(hr);
  Res res;
  res.Construct(w, hr);
  Fail(req, res, status, {});
  return true;
}

void serveStaticRoute(const HttpRequest& req, ResponseWriter& w) {
  TargetParts t = splitTarget(req.target);
  if (!t.ok || !t.path.starts_with(kStaticPrefix)) {
    notFoundAnswer(req, w);
    return;
  }
  int root = router()->staticRoot;
  bool own = root < 0;
  if (own) root = openStaticDir();
  if (root < 0) {
    notFoundAnswer(req, w);
    return;
  }
  serveStatic(req, w, root, t.path.substr(kStaticPrefix.size()), t.hasQuery ? t.query : "");
  if (own) ::close(root);
}

}  // namespace

void notFoundAnswer(const HttpRequest& req, ResponseWriter& w) {
  if (!routerPage(req, w, 404)) plainAnswer(w, 404, kNotFound);
}

std::string routedPattern(const HttpRequest& req) {
  if (!router()) return {};
  RouteLookup l = router()->patterns.lookup(req.method, req.target);
  return l.kind == RouteLookup::found ? l.pattern : std::string();
}

void InitRouter() {
  router() = std::make_unique<RouterState>();
  router()->staticRoot = openStaticDir();
  registerRaw("GET /app/pub/", serveStaticRoute);
}

void Route(const std::string& pattern, Handler handler, RouteMode mode) {
  // The wrapper keeps only the handler; Req::Construct finds the pattern again.
  registerRaw(
      pattern,
      [handler = std::move(handler)](const HttpRequest& r, ResponseWriter& w) {
        Req req;
        req.Construct(r);
        Res res;
        res.Construct(w, r);
        try {
          for (const middlewareHandler& fun : middlewareList())
            if (!fun(req, res)) return;
          handler(req, res);
        } catch (const std::exception& e) {
          answerThrow(req, res, std::current_exception(), e.what());
        } catch (...) { answerThrow(req, res, std::current_exception(), "unknown exception"); }
      },
      mode);
}

void ErrorPage(int status, Handler handler) {
  RouterState* r = router().get();
  if (!r)
    utils::Fatal("ErrorPage " + std::to_string(status) +
                 ": the router does not exist yet (InitRouter)");
  r->errorPages[status] = std::move(handler);
}

void Fail(Req& req, Res res, int status, std::string_view text) {
  ResponseWriter& w = *res.w;
  if (w.headersFixed()) return;
  const Handler* page = errorPage(status);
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

// Serve, or with inlineOnly nothing (false) when the route chosen is marked Blocking.
bool serve(HttpRequest& req, ResponseWriter& w, bool inlineOnly) {
  RouterState* r = router().get();
  if (!r) {
    plainAnswer(w, 404, "404 page not found\n");
    return true;
  }
  RouteLookup l = r->patterns.lookup(req.method, req.target);
  switch (l.kind) {
    case RouteLookup::found:
      if (inlineOnly && r->blocking[static_cast<size_t>(l.id)]) return false;
      req.pathValues = std::move(l.values);
      r->handlers[static_cast<size_t>(l.id)](req, w);
      break;
    case RouteLookup::redirect: redirectAnswer(req, w, 301, l.location); break;
    case RouteLookup::methodNotAllowed:
      w.SetHeader("Allow", l.allow);
      if (!routerPage(req, w, 405)) plainAnswer(w, 405, "Method Not Allowed\n");
      break;
    case RouteLookup::badRequest: plainAnswer(w, 400, "400 Bad Request\n"); break;
    case RouteLookup::notFound: notFoundAnswer(req, w); break;
  }
  return true;
}

}  // namespace

void Serve(HttpRequest& req, ResponseWriter& w) { serve(req, w, false); }

bool ServeInline(HttpRequest& req, ResponseWriter& w) { return serve(req, w, true); }

}  // namespace varn
