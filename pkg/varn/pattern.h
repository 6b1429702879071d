#pragma once
// The parts of the pattern router that only it and its tests use: a pattern parsed into
// segments, and how the request sets of two patterns relate.
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace varn {

enum class SegKind { literal, wild, multi };

struct Segment {
  SegKind kind;
  std::string text;  // literal: the decoded text; wild, multi: the name (empty for a subtree)
};

struct PatternEntry {
  std::string text;    // as registered
  std::string method;  // empty: every method
  std::vector<Segment> segs;
  int id = -1;
};

// "[METHOD ]PATH" parsed; an error naming the pattern and its fault.
utils::Result<PatternEntry> parsePattern(std::string_view pattern);

// How the request set of a relates to that of b.
enum class Relation { equal, moreSpecific, lessSpecific, disjoint, overlap };
Relation comparePatterns(const PatternEntry& a, const PatternEntry& b);

}  // namespace varn
