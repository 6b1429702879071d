#pragma once
// Development mode (VARN_DEV=1): the server watches app/, regenerates while serving, reloads
// the open pages, and shows failures as an error page. Without the setting none of it exists.
#include <string>
#include <string_view>

namespace dev {

// Whether VARN_DEV=1 (fatal for a value other than 0 or 1).
bool Enabled();

// In development mode, after the routes and before serving: registers the events route, hooks
// the renderer, reports a failure of the start-up generation, and starts watching app/.
// Does nothing otherwise.
void Start();

// The path the pages' script listens on.
inline constexpr std::string_view kEventsPath = "/_varn/events";

// The answer of the events route to a page that last saw generation `since` ("BOOT.N"): empty
// when that is the current one; else one event, "css" when only the style sheet changed since
// then, "reload" otherwise (another process, a template, a script, an image, a failure).
// Exposed for tests.
std::string EventFor(std::string_view since);
// The page with the development script before its last "</body>" (or at the end of a page that
// has "<html" but no such tag); other text unchanged.
std::string WithScript(std::string page);

}  // namespace dev
