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

class Router {
 public:
  // A router without routes, middleware or error pages: every request is answered 404.
  Router();
  ~Router();
  // Moving keeps the routes working; a router must not move while it is being served.
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers the static-file route "GET /app/pub/": the files below the directory app/pub of
  // the working directory, run without the middleware chain. The directory is opened now (it
  // is opened for each request instead when it does not exist yet).
  void ServeStaticFiles();
  // Appends fun to the middleware chain. The chain is read anew for each request, so it also
  // applies to routes registered before.
  void AddMiddleware(middlewareHandler fun);
  // Registers handler, wrapped in the middleware chain, under pattern "[METHOD ]PATH"
  // (docs/routing.md). A duplicate, conflicting or malformed pattern ends the process through
  // the fatal logger, naming the patterns.
  void Route(const std::string& pattern, Handler handler, RouteMode mode = RouteMode::Inline);
  // Registers the application's page for an error status, e.g. 404, 405, 403 or 500. It serves
  // the router's own 404 (static files included) and 405 answers (Allow kept; a Req of its own,
  // no middleware), Fail with that status, and the 500 of a handler that throws. The page runs
  // with the status pending, so a plain Send keeps it. A later call for a status replaces it.
  void ErrorPage(int status, Handler handler);

  // Answers one request: the route chosen (one lookup; the route's Req gets the matched
  // pattern), the static files, or the router's own 404, 405, 301 or 400. Writes the wildcard
  // values into req. A handler's exception after the response has started goes on to the
  // caller; before, it is answered 500.
  void Serve(HttpRequest& req, ResponseWriter& w) const;
  // Answers req as Serve does, unless the route chosen is marked Blocking: then it writes
  // nothing and returns false, and the caller runs Serve on a thread that may wait.
  bool ServeInline(HttpRequest& req, ResponseWriter& w) const;
  // Answers with status: the registered page for it, else `text` as plain text. Does nothing
  // once the response has started.
  void Fail(Req& req, Res res, int status, std::string_view text) const;
  // 404: the registered page for it, else "404 page not found" as plain text.
  void NotFound(const HttpRequest& req, ResponseWriter& w) const;
  // The pattern that Serve would choose for req, as registered; empty when it chooses none.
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

// The default router. Its routes and error pages exist from InitRouter on; middleware may be
// added before. Fill it only through the functions below, during start-up.
Router& DefaultRouter();

// Makes the default router anew with the static-file route "GET /app/pub/". The middleware
// added so far is kept; routes and error pages registered before are dropped.
void InitRouter();
// Appends fun to the default router's middleware chain.
void AddMiddleware(middlewareHandler fun);
// Route of the default router. Called after InitRouter (before it, the process ends).
void Route(const std::string& pattern, Handler handler, RouteMode mode = RouteMode::Inline);
// ErrorPage of the default router. Called after InitRouter (before it, the process ends).
void ErrorPage(int status, Handler handler);
// Fail of the router that serves req (the default router for a Req built by hand).
void Fail(Req& req, Res res, int status, std::string_view text);

}  // namespace varn
