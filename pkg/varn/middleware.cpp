/*
 * Appends handlers to one process-wide list and hands it out read-only.
 */
#include "varn/middleware.h"

namespace varn {
namespace {

std::vector<middlewareHandler>& middleware() {
  // Built at first use, so static initializers elsewhere can add.
  static std::vector<middlewareHandler> list;
  return list;
}

}  // namespace

void AddMiddleware(middlewareHandler fun) { middleware().push_back(std::move(fun)); }

const std::vector<middlewareHandler>& middlewareList() { return middleware(); }

}  // namespace varn
