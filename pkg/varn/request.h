#pragma once
// Req: one routed request as handlers and middleware see it.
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

template <class T>
struct ReadResult {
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
  const HttpRequest* r = nullptr;  // the platform request
  std::string AppURL;              // "/" + Host header
  std::string Path;                // raw request target, query included
  std::string ParentPath;
  std::string Pattern;  // the matched pattern as registered
  std::map<std::string, std::any> Ctx;

  // Fills every field for req; Pattern is the one the default router chooses for it. A Req
  // refers to req, which must outlive it.
  void Construct(const HttpRequest& req);
  // The same as the router that serves req does it: pattern is the one its lookup matched (no
  // second lookup), and Fail answers with that router's error pages. router must outlive it.
  void Construct(const HttpRequest& req, std::string_view pattern, const Router& router);
  // The first request cookie of that name; an error when the name is empty or absent.
  utils::Result<std::string> Cookie(std::string_view name) const;
  // The value of the wildcard {name} of the matched pattern, empty when there is none.
  std::string_view PathValue(std::string_view name) const;

  std::string_view Method() const;  // as sent, e.g. "POST"
  // The first header of that name (ASCII case-insensitive), empty when absent.
  std::string_view Header(std::string_view name) const;
  // The whole body as received (the engine refuses one over VARN_BODY_LIMIT with 413).
  std::string_view Body() const;
  // The client's address and port: "203.0.113.7:51234", "[2001:db8::1]:51234".
  std::string_view RemoteAddr() const;

  // The query string, decoded as a urlencoded form on first use: the first value of name, or
  // every value in order. Empty when absent, and when the query cannot be read (QueryError).
  std::string Query(std::string_view name) const;
  std::vector<std::string> QueryAll(std::string_view name) const;
  const ReadError& QueryError() const;

  // The fields of an application/x-www-form-urlencoded or multipart/form-data body, parsed on
  // first use. Form values exclude files. Empty when absent, and when the body cannot be read
  // as a form (FormError: check it first to answer such a body yourself or with Answer).
  std::string Form(std::string_view name) const;
  std::vector<std::string> FormAll(std::string_view name) const;
  const FormFile* File(std::string_view name) const;  // the first file of field name, or null
  std::vector<const FormFile*> Files(std::string_view name) const;
  const ReadError& FormError() const;

  // The body parsed as JSON (include <nlohmann/json.hpp> to use the value); invalid JSON is a
  // 400 error. Parsed anew on every call.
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
