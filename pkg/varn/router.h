#pragma once
// The process-wide router and middleware list, filled at start-up and only read while serving.
#include <functional>
#include <string>

#include "varn/request.h"
#include "varn/response.h"

namespace varn {

using Handler = std::function<void(Req&, Res)>;
using middlewareHandler = std::function<bool(Req&, Res)>;

// Creates the router and registers the static-file route "GET /app/pub/".
void InitRouter();
// Appends fun to the middleware list.
void AddMiddleware(middlewareHandler fun);
// Registers handler, wrapped in the middleware chain, under pattern "[METHOD ]PATH".
// A duplicate or conflicting pattern ends the process through the fatal logger.
void Route(const std::string& pattern, Handler handler);

// Answers one request: the router's choice (a route, the static files, 404, 405, 301).
// The HTTP engine calls this for every request it has parsed; the router writes the wildcard
// values into req.
void Serve(HttpRequest& req, ResponseWriter& w);

}  // namespace varn
