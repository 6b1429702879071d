// The request-side parsers of the framework core on arbitrary bytes: request targets through the
// pattern router, Range, cookies, HTTP dates, redirects and sniffing. Besides memory faults it
// checks properties that a wrong answer would break.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varn/cookie.h"
#include "varn/htmltext.h"
#include "varn/httpdate.h"
#include "varn/mux.h"
#include "varn/sniff.h"
#include "varn/static.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const varn::PatternRouter& router() {
  static varn::PatternRouter r = [] {
    varn::PatternRouter p;
    int id = 0;
    for (const char* pattern :
         {"GET /app/pub/", "/{$}", "/a/{x}", "GET /a/b", "/f/{rest...}", "POST /p/{id}/{$}", "/t/"})
      check(!p.add(pattern, id++));
    return p;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      std::string target(in);
      varn::RouteLookup l = router().lookup("GET", target);
      if (l.kind == varn::RouteLookup::redirect) {
        // A redirect leads somewhere that does not redirect again to the same place.
        varn::RouteLookup next = router().lookup("GET", l.location);
        check(!(next.kind == varn::RouteLookup::redirect && next.location == l.location));
      }
      std::string clean = varn::cleanPath(
          varn::splitTarget(target).path.empty() ? "/" : varn::splitTarget(target).path);
      check(!clean.empty() && clean[0] == '/' && varn::cleanPath(clean) == clean);
      break;
    }
    case 1: {
      std::uint64_t fileSize = in.empty() ? 0 : static_cast<unsigned char>(in[0]) * 7u;
      varn::RangeRequest r = varn::parseRange(in, fileSize);
      std::uint64_t total = 0;
      for (const varn::ByteRange& b : r.ranges) {
        check(b.length > 0 && b.start < fileSize && b.length <= fileSize - b.start);
        total += b.length;
      }
      check(r.kind != varn::RangeRequest::satisfiable || (!r.ranges.empty() && total <= fileSize));
      break;
    }
    case 2: {
      size_t cut = in.find('\n');
      std::string_view name = in.substr(0, cut),
                       val = cut == std::string_view::npos ? "" : in.substr(cut + 1);
      if (auto line = varn::setCookieLine(name, val, 0)) {
        check(line->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        check(line->find(';') == line->find("; Path=/"));  // no cookie attribute smuggled in
      }
      (void)varn::findCookie(in, "VarnToken");
      break;
    }
    case 3:
      if (auto t = varn::parseHttpDate(in))
        check(varn::parseHttpDate(varn::formatHttpDate(*t)) == *t);
      break;
    case 4: {
      // A relative reference always resolves to a clean absolute path.
      std::string loc = varn::resolveRedirect("/a/b?c", in);
      if (!in.empty() && in[0] != '/' && in.find(':') == std::string_view::npos && in[0] != '?' &&
          in[0] != '#')
        check(loc[0] == '/' && varn::cleanPath(loc.substr(0, loc.find_first_of("?#"))) ==
                                   loc.substr(0, loc.find_first_of("?#")));
      break;
    }
    case 5: check(!varn::sniffContentType(in).empty()); break;
  }
  return 0;
}
