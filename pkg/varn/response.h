#pragma once
// Res: a small value; every copy writes to the same response.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "varn/http.h"

namespace varn {

struct Res {
  ResponseWriter* w = nullptr;
  const HttpRequest* r = nullptr;

  void Construct(ResponseWriter& writer, const HttpRequest& req);
  // Appends txt to the body; the first write implies 200 and a sniffed content type.
  void Send(std::string_view txt) const;
  // Sets the status of a response that has not started yet (e.g. 403, 500).
  void Status(int code) const;
  // 307 to url, resolved against the request path; GET gets a short HTML body.
  void Redirect(std::string_view url) const;
  // The same with status 301, 302, 303, 307 or 308; any other status is taken as 307.
  void Redirect(std::string_view url, int status) const;
  // Adds a Set-Cookie line: name=val; Path=/; Expires=<now+365d>; HttpOnly; Secure;
  // SameSite=Strict.
  void Cookie(std::string_view name, std::string_view val) const;
  // Adds the Set-Cookie line that deletes the cookie name: Path=/, an expiry in the past,
  // Max-Age=0.
  void ClearCookie(std::string_view name) const;
  // Replaces every header of that name, before the first write only. A name that is not an
  // HTTP token is ignored; CR, LF and NUL in the value become blanks.
  void SetHeader(std::string_view name, std::string_view value) const;
  // Sends value as JSON, type "application/json; charset=utf-8" (kept when the headers are
  // already fixed). Invalid UTF-8 in strings becomes U+FFFD.
  void Json(const nlohmann::json& value) const;
  // The same with the keys of each object in the order they were inserted.
  void Json(const nlohmann::ordered_json& value) const;
};

}  // namespace varn
