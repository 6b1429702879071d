#pragma once
// The process-wide router and middleware list, filled at start-up and only read while serving.
#include <functional>
#include <string>
#include <string_view>

#include "varn/request.h"
#include "varn/response.h"

namespace varn {

using Handler = std::function<void(Req&, Res)>;
using middlewareHandler = std::function<bool(Req&, Res)>;

// Creates the router and registers the static-file route "GET /app/pub/".
void InitRouter();
// Appends fun to the middleware list.
void AddMiddleware(middlewareHandler fun);
// Where a route's handler runs. Inline: on the event loop that serves the connection, for
// handlers that return at once. Blocking: on the worker pool (VARN_WORKERS threads), for handlers
// that wait (a database, another service), while the loop goes on serving other connections.
enum class RouteMode { Inline, Blocking };
inline constexpr RouteMode Blocking = RouteMode::Blocking;

// Registers handler, wrapped in the middleware chain, under pattern "[METHOD ]PATH".
// A duplicate or conflicting pattern ends the process through the fatal logger.
void Route(const std::string& pattern, Handler handler, RouteMode mode = RouteMode::Inline);

// Registers the application's page for an error status, e.g. 404, 405, 403 or 500. It serves
// the router's own 404 (static files included) and 405 answers (Allow kept; a Req of its own,
// no middleware), Fail with that status, and the 500 of a handler that throws. The page runs
// with the status pending, so a plain Send keeps it. Called before serving, after InitRouter.
void ErrorPage(int status, Handler handler);
// Answers with status: the registered page for it, else `text` as plain text. Does nothing
// once the response has started.
void Fail(Req& req, Res res, int status, std::string_view text);

// Answers one request: the router's choice (a route, the static files, 404, 405, 301).
// The HTTP engine calls this for every request it has parsed; the router writes the wildcard
// values into req.
void Serve(HttpRequest& req, ResponseWriter& w);
// Answers req as Serve does, unless the route chosen is marked Blocking: then it writes nothing
// and returns false, and the engine calls Serve again on the worker pool.
bool ServeInline(HttpRequest& req, ResponseWriter& w);

}  // namespace varn
