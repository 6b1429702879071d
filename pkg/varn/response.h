#pragma once
// Res: a small value; every copy writes to the same response.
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
  // Adds a Set-Cookie line: name=val; Path=/; Expires=<now+365d>; HttpOnly; Secure; SameSite=Strict.
  void Cookie(std::string_view name, std::string_view val) const;
};

}  // namespace varn
