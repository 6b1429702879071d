#include "gen/partial/partial.h"

namespace gen::partial {

// Interim: parts are left as they stand until the expansion is written.
utils::Result<std::string> ProcessHTML(const std::string& htmlStr, const std::string&) {
  return {htmlStr, {}};
}

}  // namespace gen::partial
