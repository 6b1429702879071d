/*
 * Cuts a source file's name at its last slash, as text alone.
 */
#include "utils/cwd.h"

#include <string_view>

namespace utils {

std::string Cwd(std::source_location where) {
  return DirOf(where.file_name() ? where.file_name() : "");
}

std::string DirOf(std::string_view file) {
  size_t slash = file.rfind('/');
  // Without this, substr(0, npos) would return the whole name.
  if (slash == std::string_view::npos) return "";
  return std::string(file.substr(0, slash));
}

}  // namespace utils
