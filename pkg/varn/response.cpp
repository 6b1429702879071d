/*
 * Writes a handler's answer through the response writer: body text, status, headers, cookies, JSON
 * and redirects. Construct has to bind the writer first, since the other methods write through it.
 * Redirects and cookies do nothing once the headers are fixed. A redirect first passes its url
 * through resolveRedirect, which turns a relative one into a full path based on the request's own.
 */
#include "varn/response.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "utils/ascii.h"
#include "varn/cookie.h"
#include "varn/htmltext.h"
#include "varn/mux.h"

namespace varn {
namespace {

// "scheme:" at the start: an absolute URL, taken as it stands.
bool hasScheme(std::string_view url) {
  // By this test "localhost:8080/x" has a scheme, while "a/b:c" has none, because the slash ends
  // the search before the colon.
  if (url.empty() || !utils::IsAlpha(url[0])) return false;
  for (char c : url) {
    if (c == ':') return true;
    if (!utils::IsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

std::string resolveRedirect(std::string_view requestTarget, std::string_view url) {
  if (hasScheme(url) || url.substr(0, 2) == "//") return std::string(url);
  size_t q = url.find_first_of("?#");
  std::string_view path = url.substr(0, q);
  std::string_view tail = q == std::string_view::npos ? std::string_view() : url.substr(q);
  if (path.empty()) {
    // Only a query or fragment: the request's own path.
    TargetParts t = splitTarget(requestTarget);
    return std::string(t.ok ? t.path : "/") + std::string(tail);
  }
  std::string full;
  if (path[0] == '/') {
    full = std::string(path);
  } else {
    // Relative to the directory of the request: for target "/a/b" and url "c?x=1" the base up to
    // its last slash is "/a/", full becomes "/a/c", and the tail "?x=1", kept out of the path
    // cleaning, is put back at the end.
    TargetParts t = splitTarget(requestTarget);
    std::string_view base = t.ok ? t.path : std::string_view("/");
    full = std::string(base.substr(0, base.rfind('/') + 1));
    full += path;
  }
  std::string out = cleanPath(full);
  // A final "." or ".." names a directory: keep the slash that says so.
  bool dirLike = full.back() == '/' || full.ends_with("/.") || full.ends_with("/..");
  // The size test keeps the root "/" from becoming an empty path.
  if (!dirLike && out.size() > 1 && out.back() == '/') out.pop_back();
  if (dirLike && out.back() != '/') out += '/';
  return out + std::string(tail);
}

void Res::Construct(ResponseWriter& writer, const HttpRequest& req) {
  w = &writer;
  r = &req;
}

void Res::Send(std::string_view txt) const { w->Write(txt); }

void Res::Status(int code) const { w->SetStatus(code); }

void Res::Redirect(std::string_view url) const { Redirect(url, 307); }

void Res::Redirect(std::string_view url, int status) const {
  if (w->headersFixed()) return;
  if (status != 301 && status != 302 && status != 303 && status != 308) status = 307;
  // Used when r is null, so that redirectAnswer still gets a request to refer to; the url then
  // resolves against "/".
  static const HttpRequest kNone;
  const HttpRequest& req = r ? *r : kNone;
  redirectAnswer(req, *w, status, resolveRedirect(r ? std::string_view(r->target) : "/", url));
}

void Res::Cookie(std::string_view name, std::string_view val) const {
  if (w->headersFixed()) return;
  if (auto line = setCookieLine(name, val, static_cast<std::int64_t>(std::time(nullptr))))
    w->AddHeader("Set-Cookie", *line);
}

void Res::ClearCookie(std::string_view name) const {
  if (w->headersFixed()) return;
  if (auto line = clearCookieLine(name)) w->AddHeader("Set-Cookie", *line);
}

void Res::SetHeader(std::string_view name, std::string_view value) const {
  w->SetHeader(name, value);
}

namespace {

template <class J>
void sendJson(ResponseWriter& w, const J& value) {
  w.SetHeader("Content-Type", "application/json; charset=utf-8");
  // Compact output with non-ASCII text left unescaped; without replace, dump would throw on
  // invalid UTF-8. The type is set first because the first write fixes the headers.
  w.Write(value.dump(-1, ' ', false, J::error_handler_t::replace));
}

}  // namespace

void Res::Json(const nlohmann::json& value) const { sendJson(*w, value); }

void Res::Json(const nlohmann::ordered_json& value) const { sendJson(*w, value); }

}  // namespace varn
