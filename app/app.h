#pragma once
// The demo application's wiring, called once each by the entry point in this order.
#include <vector>

#include "render/render.h"

namespace app {

void Init();        // page generation over "app", then the render hook
void Middleware();  // session middleware, then access middleware
void Routes();      // the home route with its roles

// The render hook: "Sess" from the request context (empty when absent) and the function Brom.
void Hook(varn::Req& req, render::Props& props, render::FuncMap& funcs);
// Template function: a fixed 16-character text, trusted markup.
utils::Result<render::Value> Brom(const std::vector<render::Value>& args);

}  // namespace app
