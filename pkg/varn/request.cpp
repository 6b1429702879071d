/*
 * Fills a request object from the platform request and answers handlers' questions about it.
 * Construct sets the plain fields at once, cookies and path values are searched for on each call,
 * and the query and form are parsed once, on first use. The parsed results sit behind a shared
 * pointer that read creates; QueryError and FormError fill them, and the value accessors go
 * through those two, so a failed parse reads as empty. Until Construct has run, there is no
 * request to read from.
 */
#include "varn/request.h"

#include <nlohmann/json.hpp>

#include "varn/cookie.h"
#include "varn/form.h"
#include "varn/mux.h"
#include "varn/router.h"

namespace varn {

void Req::Construct(const HttpRequest& req) {
  // Set before the call below, because getPattern() looks the request up through r; with r still
  // null the pattern would come out empty.
  r = &req;
  Construct(req, getPattern(), DefaultRouter());
}

void Req::Construct(const HttpRequest& req, std::string_view pattern, const Router& router) {
  r = &req;
  AppURL = "/";
  AppURL += req.Header("Host");
  Path = req.target;
  ParentPath = getParentPath();
  Pattern = pattern;
  Ctx.clear();
  // Drops only this object's hold on the results: a copy that shares them keeps them.
  parsed_.reset();
  router_ = &router;
}

std::string Req::getParentPath() const {
  std::string out;
  std::string_view p = Path;
  // Every segment but the last; the query stays part of the last one.
  size_t last = p.rfind('/');
  if (last == std::string_view::npos) return out;
  std::string_view head = p.substr(0, last);
  // For "/x//y/z" last is 5 and head is "/x//y"; the pieces are "", "x", "" and "y", and leaving
  // out the empty ones gives "/x/y".
  while (!head.empty()) {
    size_t slash = head.find('/');
    std::string_view seg = head.substr(0, slash);
    if (!seg.empty()) {
      out += '/';
      out += seg;
    }
    // Has to come before the step below: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (slash == std::string_view::npos) break;
    head.remove_prefix(slash + 1);
  }
  return out;
}

std::string Req::getPattern() const { return r ? DefaultRouter().PatternOf(*r) : std::string(); }

utils::Result<std::string> Req::Cookie(std::string_view name) const {
  if (name.empty()) return {{}, utils::Error("cookie name is empty")};
  if (r)
    for (const auto& [k, v] : r->headers) {
      if (!EqualFold(k, "Cookie")) continue;
      if (auto val = findCookie(v, name)) return {std::move(*val), {}};
    }
  return {{}, utils::Error("cookie \"" + std::string(name) + "\" is not present")};
}

std::string_view Req::PathValue(std::string_view name) const {
  // The loop binds by reference, so the returned view points at the request's own string; with a
  // copied pair it would dangle.
  if (r)
    for (const auto& [k, v] : r->pathValues)
      if (k == name) return v;
  return {};
}

// What the accessors have parsed so far; each part is parsed on first use and kept.
struct Req::parsed {
  bool queryDone = false;
  FormData query;
  ReadError queryErr;
  bool formDone = false;
  FormData form;
  ReadError formErr;
};

namespace {

const char* reasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Error";
  }
}

std::string firstOf(const FormData& d, std::string_view name) {
  for (const auto& [k, v] : d.fields)
    if (k == name) return v;
  return {};
}

std::vector<std::string> allOf(const FormData& d, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d.fields)
    if (k == name) out.push_back(v);
  return out;
}

}  // namespace

void ReadError::Answer(Req& req, Res res) const {
  int code = status ? status : 400;
  Fail(req, res, code, std::to_string(code) + " " + reasonOf(code) + ": " + text + "\n");
}

std::string_view Req::Method() const {
  return r ? std::string_view(r->method) : std::string_view();
}

std::string_view Req::Header(std::string_view name) const {
  return r ? r->Header(name) : std::string_view();
}

std::string_view Req::Body() const { return r ? std::string_view(r->body) : std::string_view(); }

std::string_view Req::RemoteAddr() const {
  return r ? std::string_view(r->remote) : std::string_view();
}

Req::parsed& Req::read() const {
  if (!parsed_) parsed_ = std::make_shared<parsed>();
  return *parsed_;
}

const ReadError& Req::QueryError() const {
  parsed& p = read();
  if (!p.queryDone) {
    p.queryDone = true;
    TargetParts t = splitTarget(Path);
    // A target that does not split, or that has no query, is not an error: the status stays 0 and
    // the query empty.
    if (t.ok && t.hasQuery) p.queryErr = parseUrlencoded(t.query, p.query);
    // Fields read before the fault are dropped, so a half-read query is not handed out.
    if (p.queryErr) p.query = {};
  }
  return p.queryErr;
}

std::string Req::Query(std::string_view name) const { return firstOf(queryData(), name); }

std::vector<std::string> Req::QueryAll(std::string_view name) const {
  return allOf(queryData(), name);
}

const FormData& Req::queryData() const {
  // Called for its side effect: afterwards parsed_ is set, which the next line relies on.
  QueryError();
  return parsed_->query;
}

const ReadError& Req::FormError() const {
  parsed& p = read();
  if (!p.formDone) {
    p.formDone = true;
    p.formErr = parseForm(Header("Content-Type"), Body(), p.form);
    if (p.formErr) p.form = {};
  }
  return p.formErr;
}

std::string Req::Form(std::string_view name) const { return firstOf(formValues(), name); }

std::vector<std::string> Req::FormAll(std::string_view name) const {
  return allOf(formValues(), name);
}

const FormFile* Req::File(std::string_view name) const {
  for (const FormFile& f : formValues().files)
    if (f.Field == name) return &f;
  return nullptr;
}

std::vector<const FormFile*> Req::Files(std::string_view name) const {
  std::vector<const FormFile*> out;
  for (const FormFile& f : formValues().files)
    if (f.Field == name) out.push_back(&f);
  return out;
}

const FormData& Req::formValues() const {
  FormError();
  return parsed_->form;
}

ReadResult<nlohmann::json> Req::Json() const {
  ReadResult<nlohmann::json> out;
  // The false turns exceptions off, so bad input comes back as a discarded value, which is
  // replaced below by a plain null.
  out.value = nlohmann::json::parse(Body(), nullptr, false);
  if (out.value.is_discarded()) {
    out.value = nullptr;
    out.err = {400, "invalid JSON"};
  }
  return out;
}

}  // namespace varn
