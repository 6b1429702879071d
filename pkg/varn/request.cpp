#include "varn/request.h"

#include "varn/cookie.h"
#include "varn/mux.h"

namespace varn {

void Req::Construct(const HttpRequest& req) {
  r = &req;
  AppURL = "/";
  AppURL += req.Header("Host");
  Path = req.target;
  ParentPath = getParentPath();
  Pattern = getPattern();
  Ctx.clear();
}

std::string Req::getParentPath() const {
  std::string out;
  std::string_view p = Path;
  // Every segment but the last; the query stays part of the last one.
  size_t last = p.rfind('/');
  if (last == std::string_view::npos) return out;
  std::string_view head = p.substr(0, last);
  while (!head.empty()) {
    size_t slash = head.find('/');
    std::string_view seg = head.substr(0, slash);
    if (!seg.empty()) {
      out += '/';
      out += seg;
    }
    if (slash == std::string_view::npos) break;
    head.remove_prefix(slash + 1);
  }
  return out;
}

std::string Req::getPattern() const { return r ? routedPattern(*r) : std::string(); }

utils::Result<std::string> Req::Cookie(std::string_view name) const {
  if (name.empty()) return {{}, utils::Error("cookie name is empty")};
  if (r)
    for (const auto& [k, v] : r->headers) {
      if (k.size() != 6) continue;
      std::string lower = k;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (lower != "cookie") continue;
      if (auto val = findCookie(v, name)) return {std::move(*val), {}};
    }
  return {{}, utils::Error("cookie \"" + std::string(name) + "\" is not present")};
}

std::string_view Req::PathValue(std::string_view name) const {
  if (r)
    for (const auto& [k, v] : r->pathValues)
      if (k == name) return v;
  return {};
}

}  // namespace varn
