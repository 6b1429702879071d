#pragma once
// The pattern router: "[METHOD ]PATH" patterns with literal and wildcard segments, the most
// specific match, and the answers for requests that match nothing as they stand.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace varn {

// The path and the query (without "?") of a request target in origin or absolute form.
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

// Decodes %XX escapes, and "+" as a blank when plusAsSpace (form encoding); false when an
// escape is malformed.
bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace = false);

struct RouteLookup {
  enum Kind { found, redirect, methodNotAllowed, notFound, badRequest };
  Kind kind = notFound;
  int id = -1;                                              // found: the id given to add
  std::string pattern;                                      // found: the pattern as registered
  std::vector<std::pair<std::string, std::string>> values;  // found: wildcard values
  std::string location;                                     // redirect: the target, query kept
  std::string allow;  // methodNotAllowed: the Allow header value
};

class PatternRouter {
 public:
  // Registers pattern under id; an error naming both patterns for a duplicate or a conflict, or
  // naming the fault of a malformed pattern.
  utils::Error add(std::string_view pattern, int id);
  RouteLookup lookup(std::string_view method, std::string_view target) const;

  enum class segKind { literal, wild, multi };
  struct segment {
    segKind kind;
    std::string text;  // literal: the decoded text; wild, multi: the name (empty for a subtree)
  };
  struct entry {
    std::string text;    // as registered
    std::string method;  // empty: every method
    std::vector<segment> segs;
    int id = -1;
  };
  // How the request sets of two patterns relate.
  enum class relation { equal, moreSpecific, lessSpecific, disjoint, overlap };
  static utils::Result<entry> parse(std::string_view pattern);
  static relation compare(const entry& a, const entry& b);

 private:
  // Ordered so that a pattern precedes every pattern less specific than itself: the first
  // match is the most specific one.
  std::vector<entry> entries_;
};

struct HttpRequest;
// The pattern that the process-wide router chooses for req; empty when it chooses none
// (defined with the router).
std::string routedPattern(const HttpRequest& req);

}  // namespace varn
