#pragma once
// Req: one routed request as handlers and middleware see it. The route wrapper builds one Req
// per request with Construct and passes it by reference to every middleware function and then
// to the handler, so all of them share its Ctx.
//
// Lifetime: a Req refers to the platform request (`r`), which the HTTP engine owns and keeps
// until the route wrapper returns. Every std::string_view and pointer that an accessor returns
// points into that request (or into this Req) and is valid for as long as the request lasts;
// copy what must outlive the handler. Text returned as std::string is the caller's own.
//
// Threads: a Req belongs to one request and is used by one thread at a time. The const
// accessors are not safe to call from two threads at once: Query*, Form*, File* and their
// error accessors parse on first use and keep the result inside the Req. Copies of a Req share
// what was parsed before the copy.
//
// A default-constructed Req (no request) answers every accessor with an empty value.
#include <any>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"
#include "varn/http.h"
#include "varn/response.h"

namespace varn {

struct Req;
struct FormData;
class Router;

// Why the query or the body could not be read, with the status that answers it:
// 400 malformed, 413 too large or too many fields, 415 a form read on a body of another type.
struct ReadError {
  int status = 0;  // 0: no failure
  std::string text;

  explicit operator bool() const { return status != 0; }
  // The framework's answer: Fail with the status (the application's error page for it, else
  // the reason and text as plain text). Does nothing once the response has started.
  void Answer(Req& req, Res res) const;
};

// For T = nlohmann::json the implicit destructor runs json's, which allocates a stack while it
// frees nested values; the finding is about that library code, not this struct.
template <class T>
struct ReadResult {  // NOLINT(bugprone-exception-escape)
  T value{};
  ReadError err;
};

// A file of a multipart/form-data body.
struct FormFile {
  std::string Field;        // the name of the form field
  std::string FileName;     // as the client sent it (may be empty); never a safe path as it stands
  std::string ContentType;  // of the part as sent, empty when it had none
  std::string_view Bytes;   // the content, inside the request body: valid while the request lasts
};

struct Req {
  const HttpRequest* r = nullptr;  // the platform request; null until Construct
  std::string AppURL;              // "/" + the Host header as sent (port included), "/" without
  std::string Path;                // the raw request target, query included, never decoded
  std::string ParentPath;          // Path without its last segment (see Construct)
  std::string Pattern;             // the matched pattern as registered, empty when none matches
  std::map<std::string, std::any> Ctx;  // per request; empty when the first middleware runs

  // Req::Construct()
  //
  // Fills every field from `req`, which must outlive every later use of this Req (the engine's
  // request does: it lasts until the route wrapper returns). The one-argument form asks the
  // default router for the pattern and answers Fail with its error pages; a router serving
  // `req` passes the pattern its own lookup matched (no second lookup) and itself, which must
  // outlive this Req too. May be called again on the same Req for another request: Ctx is
  // emptied and what was parsed is dropped, which ends the validity of the pointers that File
  // and Files gave out.
  //
  // ParentPath is built from Path split at every "/": every segment but the last, empty ones
  // left out, each after a "/"; a "/" inside the query splits too, as the path is not parsed.
  //   "/a/b/c" -> "/a/b"   "/a/b/" -> "/a/b"   "//a//b/c" -> "/a/b"
  //   "/a/b?x=1" -> "/a"   "/a?x=1/2" -> "/a?x=1"   "/a" -> ""   "/" -> ""
  // Pattern is the pattern that routes `req`, as it was registered ("/{$}", "GET /app/pub/");
  // empty when the default router has none for it.
  void Construct(const HttpRequest& req);
  void Construct(const HttpRequest& req, std::string_view pattern, const Router& router);

  // Req::Cookie()
  //
  // The value of the first request cookie named exactly `name` (case-sensitive), over every
  // Cookie header in the order received; a value in double quotes comes without them, and
  // malformed pairs are skipped. An error when `name` is empty or no cookie has that name.
  utils::Result<std::string> Cookie(std::string_view name) const;

  // Req::PathValue()
  //
  // The value of the wildcard {name} of the matched pattern, percent-decoded by the router;
  // empty when the pattern has no such wildcard. The view points into the request.
  std::string_view PathValue(std::string_view name) const;

  // The request line and headers as the engine received them; views into the request.
  std::string_view Method() const;  // as sent, e.g. "POST"
  // The first header of that name (ASCII case-insensitive), empty when absent; the engine has
  // already taken the blanks and tabs off both ends of the value.
  std::string_view Header(std::string_view name) const;
  // The whole body as received (the engine refuses one over VARN_BODY_LIMIT with 413).
  std::string_view Body() const;
  // The client's address and port: "203.0.113.7:51234", "[2001:db8::1]:51234".
  std::string_view RemoteAddr() const;

  // Req::Query(), Req::QueryAll(), Req::QueryError()
  //
  // The query string, decoded as a urlencoded form on first use and kept: the first value of
  // name, or every value in order. Empty when absent, and when the query cannot be read:
  // QueryError then says why (status 400); its status is 0 otherwise. The ReadError lives as
  // long as this Req's parsed state (see Construct).
  std::string Query(std::string_view name) const;
  std::vector<std::string> QueryAll(std::string_view name) const;
  const ReadError& QueryError() const;

  // Req::Form(), Req::FormAll(), Req::File(), Req::Files(), Req::FormError()
  //
  // The fields of an application/x-www-form-urlencoded or multipart/form-data body, parsed on
  // first use and kept. Form values exclude files. Empty when absent, and when the body cannot
  // be read as a form: FormError then says why (see ReadError); check it first to answer such a
  // body yourself or with Answer.
  //
  // The FormFile pointers stay valid until Construct runs again or the last Req sharing this
  // parsed state is gone; a FormFile's Bytes point into the request body.
  std::string Form(std::string_view name) const;
  std::vector<std::string> FormAll(std::string_view name) const;
  const FormFile* File(std::string_view name) const;  // the first file of field name, or null
  std::vector<const FormFile*> Files(std::string_view name) const;
  const ReadError& FormError() const;

  // Req::Json()
  //
  // The body parsed as JSON (include <nlohmann/json.hpp> to use the value); invalid JSON gives
  // a null value and a 400 error. Parsed anew on every call, nothing kept.
  ReadResult<nlohmann::json> Json() const;

 private:
  struct parsed;
  std::string getParentPath() const;
  std::string getPattern() const;
  parsed& read() const;
  const FormData& queryData() const;
  const FormData& formValues() const;

  mutable std::shared_ptr<parsed> parsed_;  // the query and form, once something asked for them
  const Router* router_ = nullptr;          // whose error pages Fail uses; null: the default
  friend void Fail(Req& req, Res res, int status, std::string_view text);
};

}  // namespace varn
