#include "varn/router.h"

#include <fcntl.h>
#include <unistd.h>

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

struct routerState {
  patternRouter patterns;
  std::vector<rawHandler> handlers;  // by the id given to the pattern router
  std::vector<bool> blocking;        // by id: marked RouteMode::Blocking
  // "app/pub", opened once when the router is made (start-up has generated into it by then);
  // -1 when it did not exist, and then opened for each request.
  int staticRoot = -1;
  ~routerState() {
    if (staticRoot >= 0) ::close(staticRoot);
  }
};

constexpr const char* kStaticDir = "app/pub";

int openStaticDir() { return ::open(kStaticDir, O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::unique_ptr<routerState>& router() {
  static std::unique_ptr<routerState> r;
  return r;
}

void registerRaw(const std::string& pattern, rawHandler h, RouteMode mode = RouteMode::Inline) {
  routerState* r = router().get();
  if (!r) utils::Fatal("Route \"" + pattern + "\": the router does not exist yet (InitRouter)");
  int id = static_cast<int>(r->handlers.size());
  if (utils::Error err = r->patterns.add(pattern, id)) utils::Fatal(err.text());
  r->handlers.push_back(std::move(h));
  r->blocking.push_back(mode == RouteMode::Blocking);
}

constexpr std::string_view kStaticPrefix = "/app/pub/";

void serveStaticRoute(const HttpRequest& req, ResponseWriter& w) {
  targetParts t = splitTarget(req.target);
  if (!t.ok || !t.path.starts_with(kStaticPrefix)) {
    plainAnswer(w, 404, "404 page not found\n");
    return;
  }
  int root = router()->staticRoot;
  bool own = root < 0;
  if (own) root = openStaticDir();
  if (root < 0) {
    plainAnswer(w, 404, "404 page not found\n");
    return;
  }
  serveStatic(req, w, root, t.path.substr(kStaticPrefix.size()), t.hasQuery ? t.query : "");
  if (own) ::close(root);
}

}  // namespace

std::string routedPattern(const HttpRequest& req) {
  if (!router()) return {};
  routeLookup l = router()->patterns.lookup(req.method, req.target);
  return l.kind == routeLookup::found ? l.pattern : std::string();
}

void InitRouter() {
  router() = std::make_unique<routerState>();
  router()->staticRoot = openStaticDir();
  registerRaw("GET /app/pub/", serveStaticRoute);
}

void Route(const std::string& pattern, Handler handler, RouteMode mode) {
  // The wrapper keeps only the handler; Req::Construct finds the pattern again.
  registerRaw(pattern, [handler = std::move(handler)](const HttpRequest& r, ResponseWriter& w) {
    Req req;
    req.Construct(r);
    Res res;
    res.Construct(w, r);
    for (const middlewareHandler& fun : middlewareList())
      if (!fun(req, res)) return;
    handler(req, res);
  }, mode);
}

namespace {

// Serve, or with inlineOnly nothing (false) when the route chosen is marked Blocking.
bool serve(const HttpRequest& req, ResponseWriter& w, bool inlineOnly) {
  routerState* r = router().get();
  if (!r) {
    plainAnswer(w, 404, "404 page not found\n");
    return true;
  }
  routeLookup l = r->patterns.lookup(req.method, req.target);
  switch (l.kind) {
    case routeLookup::found:
      if (inlineOnly && r->blocking[static_cast<size_t>(l.id)]) return false;
      if (l.values.empty()) {
        r->handlers[static_cast<size_t>(l.id)](req, w);
      } else {
        // The engine's request is shared and read-only; wildcard values ride on a copy.
        HttpRequest withValues = req;
        withValues.pathValues = std::move(l.values);
        r->handlers[static_cast<size_t>(l.id)](withValues, w);
      }
      break;
    case routeLookup::redirect:
      redirectAnswer(req, w, 301, l.location);
      break;
    case routeLookup::methodNotAllowed:
      w.SetHeader("Allow", l.allow);
      plainAnswer(w, 405, "Method Not Allowed\n");
      break;
    case routeLookup::badRequest:
      plainAnswer(w, 400, "400 Bad Request\n");
      break;
    case routeLookup::notFound:
      plainAnswer(w, 404, "404 page not found\n");
      break;
  }
  return true;
}

}  // namespace

void Serve(const HttpRequest& req, ResponseWriter& w) { serve(req, w, false); }

bool ServeInline(const HttpRequest& req, ResponseWriter& w) { return serve(req, w, true); }

}  // namespace varn
