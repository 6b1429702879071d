#pragma once
// Routes registered together with the roles that may use them.
#include <map>
#include <string>
#include <vector>

#include "varn/router.h"

namespace sec {

// Route pattern, spelled as registered, to the roles allowed on it. No entry, or an empty list,
// leaves the route open. Filled during start-up, only read while serving.
extern std::map<std::string, std::vector<std::string>> permissions;

// Records roles for pattern (replacing an earlier entry) and registers the route with the router.
// mode: as for varn::Route (varn::Blocking for a handler that waits).
void Route(const std::string& pattern, std::vector<std::string> roles, varn::Handler handler,
           varn::RouteMode mode = varn::RouteMode::Inline);

}  // namespace sec
