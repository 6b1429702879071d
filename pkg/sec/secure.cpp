#include "sec/secure.h"

#include <utility>

namespace sec {

Permissions permissions;

void Permissions::Allow(const std::string& pattern, std::vector<std::string> roles) {
  roles_[pattern] = std::move(roles);
}

const std::vector<std::string>* Permissions::Roles(std::string_view pattern) const {
  auto it = roles_.find(pattern);
  return it == roles_.end() ? nullptr : &it->second;
}

void Permissions::Route(varn::Router& router, const std::string& pattern,
                        std::vector<std::string> roles, varn::Handler handler,
                        varn::RouteMode mode) {
  Allow(pattern, std::move(roles));
  router.Route(pattern, std::move(handler), mode);
}

void Route(const std::string& pattern, std::vector<std::string> roles, varn::Handler handler,
           varn::RouteMode mode) {
  permissions.Route(varn::DefaultRouter(), pattern, std::move(roles), std::move(handler), mode);
}

}  // namespace sec
