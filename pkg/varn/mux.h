#pragma once
// The pattern router: "[METHOD ]PATH" patterns with literal and wildcard segments, the most
// specific match, and the answers for requests that match nothing as they stand. Also the
// target helpers it shares with the rest of the package. The free functions keep no state and
// may run on any thread; views they return point into their argument.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace varn {

// The path and the query (without "?") of a request target in origin or absolute form, as
// views into the target.
struct TargetParts {
  bool ok = false;  // false for a target that names no path ("*", garbage)
  std::string_view path;
  std::string_view query;
  bool hasQuery = false;
};
TargetParts splitTarget(std::string_view target);

// The path with "." and ".." segments resolved and repeated slashes collapsed; a final slash
// is kept. Always begins with "/".
std::string cleanPath(std::string_view path);

// Decodes %XX escapes into out (replacing what it held), and "+" as a blank when plusAsSpace
// (form encoding); false, with out empty, when an escape is malformed.
bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace = false);

// What lookup found for a request.
struct RouteLookup {
  enum Kind { found, redirect, methodNotAllowed, notFound, badRequest };
  Kind kind = notFound;
  int id = -1;               // found: the id given to add
  std::string_view pattern;  // found: the pattern as registered, valid while the router lives
  std::vector<std::pair<std::string, std::string>> values;  // found: wildcard values
  std::string location;                                     // redirect: the target, query kept
  std::string allow;  // methodNotAllowed: the Allow header value
};

struct PatternEntry;  // one registered pattern, parsed (varn/pattern.h)

// The patterns of one router. Filled by add before serving, then only read: lookup may run on
// many threads at once as long as no add runs.
class PatternRouter {
 public:
  PatternRouter();
  ~PatternRouter();
  PatternRouter(PatternRouter&&) noexcept;
  PatternRouter& operator=(PatternRouter&&) noexcept;

  // Registers pattern under id; an error naming both patterns for a duplicate or a conflict, or
  // naming the fault of a malformed pattern. Nothing is registered on an error.
  utils::Error add(std::string_view pattern, int id);
  // The most specific pattern that matches, or the answer for a request that matches none as
  // it stands (redirect, methodNotAllowed, notFound, badRequest).
  RouteLookup lookup(std::string_view method, std::string_view target) const;

 private:
  // Ordered so that a pattern precedes every pattern less specific than itself: the first
  // match is the most specific one.
  std::vector<PatternEntry> entries_;
};

}  // namespace varn
