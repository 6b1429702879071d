#pragma once
// The demo application's wiring, called once each by the entry point in this order.

namespace app {

void Init();        // page generation over "app", then the render hook
void Middleware();  // session middleware, then access middleware
void Routes();      // the home route with its roles

}  // namespace app
