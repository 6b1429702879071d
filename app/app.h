#pragma once
// The demo application's wiring, called once each by the entry point in this order.
#include <string>
#include <vector>

#include "render/render.h"

namespace app {

void Init();        // page generation over "app" (as VARN_GENERATE says), then the render hook
void Middleware();  // session middleware, same-origin check, access middleware
void Routes();      // the demo routes with their roles, its accounts and error pages

// VARN_GENERATE: "1" (the default) generates, then serves; "only" generates and exits, 0 when
// the generator succeeded and 1 when it reported an error; "skip" writes nothing and serves what
// is on disk, for instances that share one generated application.
std::string GenerateMode();

// The render hook: "Sess" from the request context (empty when absent) and the function Brom.
void Hook(varn::Req& req, render::Props& props, render::FuncMap& funcs);
// Template function: a fixed 16-character text, trusted markup.
utils::Result<render::Value> Brom(const std::vector<render::Value>& args);

}  // namespace app
