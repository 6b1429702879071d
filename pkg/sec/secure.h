#pragma once
// Routes registered together with the roles that may use them.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "varn/router.h"

namespace sec {

// Route pattern, spelled as registered, to the roles allowed on it. No entry, or an empty list,
// leaves the route open. Filled during start-up, then only read: Roles and Check may run on many
// threads at once while nothing is added.
class Permissions {
 public:
  // Records roles for pattern, replacing an earlier entry.
  void Allow(const std::string& pattern, std::vector<std::string> roles);
  // The roles recorded for pattern; null when it has no entry.
  const std::vector<std::string>* Roles(std::string_view pattern) const;
  // The access check of sec::Middleware (middleware.h) against this map.
  bool Check(varn::Req& req, varn::Res res) const;
  // Allow, then registers the route with router. mode: as for varn::Route (varn::Blocking for a
  // handler that waits).
  void Route(varn::Router& router, const std::string& pattern, std::vector<std::string> roles,
             varn::Handler handler, varn::RouteMode mode = varn::RouteMode::Inline);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> roles_;
};

// The process-wide map that Route and Middleware use; empty until start-up fills it.
extern Permissions permissions;

// Records roles for pattern in permissions and registers the route with the default router
// (varn::Route: after InitRouter).
void Route(const std::string& pattern, std::vector<std::string> roles, varn::Handler handler,
           varn::RouteMode mode = varn::RouteMode::Inline);

}  // namespace sec
