#pragma once
// <part src="..."> expansion with <slot>.
#include <string>

#include "utils/result.h"

namespace gen::partial {

// Expands every <part> of htmlStr, one per step, reading the whole result again after each.
// path names the template being expanded (for the self-inclusion message); may be empty.
utils::Result<std::string> ProcessHTML(const std::string& htmlStr, const std::string& path = {});

}  // namespace gen::partial
