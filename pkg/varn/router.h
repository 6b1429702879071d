#pragma once
// Routes, the middleware chain and error pages: a Router value, and the process-wide default
// router that the free functions below fill at start-up and StartServer serves.
//
// A Router is filled on one thread before serving (Route, AddMiddleware, ErrorPage,
// ServeStaticFiles) and only read while serving: Serve, ServeInline, Fail, NotFound and
// PatternOf may then run on many threads at once without locks. Filling a router that is being
// served is a data race.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "varn/request.h"
#include "varn/response.h"

namespace varn {

using Handler = std::function<void(Req&, Res)>;
using middlewareHandler = std::function<bool(Req&, Res)>;

// Where a route's handler runs. Inline: on the event loop that serves the connection, for
// handlers that return at once. Blocking: on the worker pool (VARN_WORKERS threads), for handlers
// that wait (a database, another service), while the loop goes on serving other connections.
enum class RouteMode { Inline, Blocking };
inline constexpr RouteMode Blocking = RouteMode::Blocking;

// Router
//
// The routes of one server: patterns with their handlers, the middleware chain, the error
// pages and the static-file root. The engine calls Serve (or ServeInline) for every request it
// has parsed. A Router is a value that owns what it holds: tests and tools build their own;
// the application fills the default one through the free functions below.
//
// Lifetime: the Reqs it builds point back to it (for Fail), so a router outlives the requests
// it serves and does not move while serving; moving it before keeps every route working.
class Router {
 public:
  // No routes, middleware or error pages: every request is answered 404.
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Router::ServeStaticFiles()
  //
  // Registers the route "GET /app/pub/": the files below the directory app/pub of the working
  // directory, with no Req, no middleware and no cookies (docs/routing.md, Static files). The
  // directory is opened now, so generate into it first; when it does not exist yet, each
  // request opens it. Called once per router (a second call is a duplicate pattern).
  void ServeStaticFiles();

  // Router::AddMiddleware()
  //
  // Appends fun to the middleware chain. Every routed request runs the chain from first to
  // last until a function returns false, then the handler. The chain is read anew for each
  // request, so it also applies to routes registered before.
  void AddMiddleware(middlewareHandler fun);

  // Router::Route()
  //
  // Registers handler, behind the middleware chain, under pattern "[METHOD ]PATH"
  // (docs/routing.md). The handler's Req carries the pattern as written here. mode Blocking
  // runs it on the engine's worker pool. A duplicate, conflicting or malformed pattern ends
  // the process through the fatal logger with a message naming the patterns: start-up stops.
  void Route(const std::string& pattern, Handler handler, RouteMode mode = RouteMode::Inline);

  // Router::ErrorPage()
  //
  // Registers the application's page for an error status, e.g. 404, 405, 403 or 500, replacing
  // an earlier one. It serves the router's own 404 (static files included) and 405 answers
  // (Allow kept; a Req of its own, no middleware), Fail with that status, and the 500 of a
  // handler that throws. The page runs with the status pending, so a plain Send keeps it; a
  // page that throws falls back to the plain text.
  void ErrorPage(int status, Handler handler);

  // Router::Serve()
  //
  // Answers one request: the route chosen by one pattern lookup (its Req gets the matched
  // pattern and req the wildcard values), the static files, or the router's own 404, 405,
  // 301 (a missing final slash, an unclean path) or 400 (a target naming no path, a bad
  // escape). A handler that throws before anything was sent is answered 500 and logged; after,
  // the exception goes on to the caller, which sends what was written and closes.
  void Serve(HttpRequest& req, ResponseWriter& w) const;

  // Router::ServeInline()
  //
  // Serve, unless the route chosen is marked Blocking: then it writes nothing and returns
  // false, and the caller runs Serve on a thread that may wait.
  bool ServeInline(HttpRequest& req, ResponseWriter& w) const;

  // Router::Fail()
  //
  // Answers with status: the page registered for it, else `text` as plain text (with nosniff).
  // Does nothing once the response has started.
  void Fail(Req& req, Res res, int status, std::string_view text) const;

  // Router::NotFound()
  //
  // The 404 answer: the page registered for it, else "404 page not found" as plain text.
  void NotFound(const HttpRequest& req, ResponseWriter& w) const;

  // Router::PatternOf()
  //
  // The pattern that Serve would route req to, as registered; empty when it routes it nowhere
  // (404, 405, redirects). A lookup of its own: for reports, not the request path.
  std::string PatternOf(const HttpRequest& req) const;

  struct State;  // what the router holds, defined with it

 private:
  friend Router& DefaultRouter();
  friend void InitRouter();
  bool serve(HttpRequest& req, ResponseWriter& w, bool inlineOnly) const;
  // A router answer (404, 405) through the page registered for status; false when none is.
  bool routerPage(const HttpRequest& req, ResponseWriter& w, int status) const;
  std::unique_ptr<State> s_;
};

// DefaultRouter()
//
// The router that InitRouter makes, the free functions below fill and StartServer serves.
// Before InitRouter it takes middleware, and Route and ErrorPage on it end the process.
Router& DefaultRouter();

// InitRouter()
//
// Makes the default router anew with the static-file route (ServeStaticFiles). Middleware
// added before is kept; routes and error pages of an earlier InitRouter are dropped. Called
// once, at start-up, after the pages are generated.
void InitRouter();

// AddMiddleware(), Route(), ErrorPage()
//
// Router::AddMiddleware, Route and ErrorPage of the default router. Route and ErrorPage come
// after InitRouter: before it they end the process ("the router does not exist yet").
void AddMiddleware(middlewareHandler fun);
void Route(const std::string& pattern, Handler handler, RouteMode mode = RouteMode::Inline);
void ErrorPage(int status, Handler handler);

// Fail()
//
// Router::Fail of the router that serves req; of the default router for a Req not built by a
// router.
void Fail(Req& req, Res res, int status, std::string_view text);

}  // namespace varn
