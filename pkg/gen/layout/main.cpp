#include "gen/layout/layout.h"

namespace gen::layout {

// Interim: layouts are left as they stand until the expansion is written.
utils::Result<std::string> ProcessHTML(const std::string& htmlStr, const std::string&) {
  return {htmlStr, {}};
}

}  // namespace gen::layout
