#pragma once
// The process-wide middleware list (private to the package; AddMiddleware appends to it).
#include <vector>

#include "varn/router.h"

namespace varn {

const std::vector<middlewareHandler>& middlewareList();

}  // namespace varn
