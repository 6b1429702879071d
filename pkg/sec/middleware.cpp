#include "sec/middleware.h"

#include <any>

#include "sec/secure.h"
#include "sess/session.h"
#include "utils/ascii.h"
#include "varn/router.h"

namespace sec {
namespace {

bool unsafeMethod(std::string_view m) {
  return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

// host[:port] in lower case, the port dropped when it is the scheme's default.
std::string canonicalAuthority(std::string_view authority, std::string_view scheme) {
  std::string a = utils::LowerCopy(authority);
  if ((scheme == "http" && a.ends_with(":80")) || (scheme == "https" && a.ends_with(":443")))
    a.resize(a.rfind(':'));
  return a;
}

// True when url ("scheme://authority[/...]") has the authority of host.
bool sameOrigin(std::string_view url, std::string_view host) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;  // "null" and other opaque origins
  std::string scheme = utils::LowerCopy(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  return canonicalAuthority(authority, scheme) == canonicalAuthority(host, scheme);
}

}  // namespace

bool Middleware(varn::Req& req, varn::Res res) { return permissions.Check(req, res); }

bool Permissions::Check(varn::Req& req, varn::Res res) const {
  const std::vector<std::string>* allowed = Roles(req.Pattern);
  if (!allowed || allowed->empty()) return true;

  auto stored = req.Ctx.find("Sess");
  const sess::Sess* s =
      stored == req.Ctx.end() ? nullptr : std::any_cast<sess::Sess>(&stored->second);
  if (s) {
    for (const auto& role : *allowed) {
      if (s->HasRole(role)) return true;
    }
  }
  // A refusal, so not the 200 that a bare write would imply; the application's 403 page when
  // it has one.
  varn::Fail(req, res, 403, "No Access");
  return false;
}

}  // namespace sec

namespace sec {

bool SameOrigin(varn::Req& req, varn::Res res) {
  if (!req.r || !unsafeMethod(req.r->method)) return true;
  std::string_view from = req.r->Header("Origin");
  if (from.empty()) from = req.r->Header("Referer");
  if (from.empty()) return true;
  if (sameOrigin(from, req.r->Header("Host"))) return true;
  varn::Fail(req, res, 403, "Cross-site request refused");
  return false;
}

}  // namespace sec
