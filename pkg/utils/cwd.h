#pragma once
// Cwd: the directory of a calling source file, so that code can name files relative to its own
// source (a route naming its template "./index.tpl").
#include <source_location>
#include <string>
#include <string_view>

namespace utils {

// The directory of `where.file_name()`: every "/"-separated element but the last, joined by
// "/", without a final slash; the empty text for a name without "/" or an empty name.
//
// Depth in the call stack maps onto where the std::source_location is taken: depth 1 (the
// caller of Cwd) is `Cwd()` with its default argument; depth 2 (the caller's caller, as
// render::Template uses it) is a std::source_location defaulted in the caller's own
// signature and passed on, so Template's caller's file is named. The name is the one the
// compiler recorded at build time: the build maps the source root away, so it is relative to
// that root (app/route/home/index.cpp) and resolves against the working directory, the
// application root, wherever the binary was copied to.
std::string Cwd(std::source_location where = std::source_location::current());

// The directory part of a "/"-separated file name, by the rule above.
std::string DirOf(std::string_view file);

}  // namespace utils
