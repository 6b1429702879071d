#include "sec/secure.h"

#include <utility>

namespace sec {

std::map<std::string, std::vector<std::string>> permissions;

void Route(const std::string& pattern, std::vector<std::string> roles, varn::Handler handler) {
  permissions[pattern] = std::move(roles);
  varn::Route(pattern, std::move(handler));
}

}  // namespace sec
