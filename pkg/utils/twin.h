#pragma once
// Template naming: a component template's generated twin is its path with the first ".tpl"
// replaced by ".gen.tpl" (a substring test on the whole path, directories included).
#include <string>

namespace utils {

// The twin of path; a path without ".tpl" is given back unchanged.
inline std::string GeneratedTwin(std::string path) {
  if (auto at = path.find(".tpl"); at != std::string::npos) path.replace(at, 4, ".gen.tpl");
  return path;
}

// The generated template that a <part> or <layout> src value names: one leading "/" dropped,
// then its twin.
inline std::string ReferencedTemplate(const std::string& src) {
  return GeneratedTwin(!src.empty() && src[0] == '/' ? src.substr(1) : src);
}

}  // namespace utils
