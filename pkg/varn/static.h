#pragma once
// Static files: a directory tree answered with content types, validators, conditional and
// range requests, index pages and listings. Bodies are file ranges, never read into memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varn/http.h"

namespace varn {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  // none: no Range, another unit, or one the answer ignores (ranges larger than the file);
  // satisfiable: ranges holds what to send; unsatisfiable: nothing overlaps the file;
  // malformed: the bytes ranges are not well-formed.
  enum Kind { none, satisfiable, unsatisfiable, malformed };
  Kind kind = none;
  std::vector<ByteRange> ranges;
};
RangeRequest parseRange(std::string_view header, std::uint64_t size);

// What a file's current state says about a request's preconditions.
struct Validators {
  std::string etag;           // strong, quoted
  std::int64_t modified = 0;  // Last-Modified in Unix seconds; 0 when unknown
};
enum class Precondition { proceed, notModified, failed };
Precondition checkPreconditions(const HttpRequest& req, const Validators& v);
// True when If-Range (present) still names the current file, so the Range applies.
bool ifRangeHolds(std::string_view ifRange, const Validators& v);

// The content type of a file name from its extension (ASCII case-insensitive); empty when the
// extension is not in the table.
std::string_view contentTypeByExtension(std::string_view name);

class Router;

// Answers a request for rel (the raw, undecoded path below the root, query apart) from the
// tree of the directory rootFd (opened with O_PATH or O_RDONLY). No decoded, "..", or
// symbolic-link path leads outside it. A missing file gets router's 404 (NotFound).
void serveStatic(const HttpRequest& req, ResponseWriter& w, int rootFd, std::string_view rel,
                 std::string_view query, const Router& router);

}  // namespace varn
