#include "sec/secure.h"

#include <utility>

namespace sec {

std::map<std::string, std::vector<std::string>> permissions;

void Route(const std::string& pattern, std::vector<std::string> roles, varn::Handler handler,
           varn::RouteMode mode) {
  permissions[pattern] = std::move(roles);
  varn::Route(pattern, std::move(handler), mode);
}

}  // namespace sec
