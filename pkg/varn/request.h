#pragma once
// Req: one routed request as handlers and middleware see it.
#include <any>
#include <map>
#include <string>
#include <string_view>

#include "utils/result.h"
#include "varn/http.h"

namespace varn {

struct Req {
  const HttpRequest* r = nullptr;  // the platform request
  std::string AppURL;              // "/" + Host header
  std::string Path;                // raw request target, query included
  std::string ParentPath;
  std::string Pattern;             // the matched pattern as registered
  std::map<std::string, std::any> Ctx;

  void Construct(const HttpRequest& req);
  // The first request cookie of that name; an error when the name is empty or absent.
  utils::Result<std::string> Cookie(std::string_view name) const;
  // The value of the wildcard {name} of the matched pattern, empty when there is none.
  std::string_view PathValue(std::string_view name) const;

 private:
  std::string getParentPath() const;
  std::string getPattern() const;
};

}  // namespace varn
