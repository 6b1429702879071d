#pragma once
// <layout src="..."> expansion with <block id>.
#include <string>

#include "utils/result.h"

namespace gen::layout {

// Expands the first <layout> of htmlStr. path names the template being expanded; may be empty.
utils::Result<std::string> ProcessHTML(const std::string& htmlStr, const std::string& path = {});

}  // namespace gen::layout
