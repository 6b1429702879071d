#include "varn/mux.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>

#include "utils/ascii.h"
#include "utils/simd.h"
#include "varn/pattern.h"

namespace varn {
namespace {

bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = utils::IsAlpha(c) || c == '_';
    if (!letter && !(i > 0 && utils::IsDigit(c))) return false;
  }
  return true;
}

std::vector<std::string_view> splitSlash(std::string_view path) {
  std::vector<std::string_view> out;
  out.reserve(8);
  path.remove_prefix(1);  // the leading "/"
  for (;;) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Relation combine(Relation a, Relation b) {
  if (a == Relation::disjoint || b == Relation::disjoint) return Relation::disjoint;
  if (a == Relation::equal) return b;
  if (b == Relation::equal) return a;
  if (a == b) return a;
  return Relation::overlap;
}

// Method sets: "" is every method, "GET" is GET and HEAD, any other is itself.
Relation compareMethods(const std::string& a, const std::string& b) {
  if (a == b) return Relation::equal;
  if (a.empty()) return Relation::lessSpecific;
  if (b.empty()) return Relation::moreSpecific;
  if (a == "HEAD" && b == "GET") return Relation::moreSpecific;
  if (a == "GET" && b == "HEAD") return Relation::lessSpecific;
  return Relation::disjoint;
}

// One position: a wildcard matches any non-empty segment, a multi any non-empty remainder.
Relation compareSegment(const Segment& a, const Segment& b) {
  if (a.kind == SegKind::literal && b.kind == SegKind::literal)
    return a.text == b.text ? Relation::equal : Relation::disjoint;
  if (a.kind == b.kind) return Relation::equal;
  if (a.kind == SegKind::multi) return Relation::lessSpecific;
  if (b.kind == SegKind::multi) return Relation::moreSpecific;
  // A wildcard against a literal: the empty literal (a final "{$}") is never a wildcard's.
  const Segment& lit = a.kind == SegKind::literal ? a : b;
  if (lit.text.empty()) return Relation::disjoint;
  return a.kind == SegKind::literal ? Relation::moreSpecific : Relation::lessSpecific;
}

Relation comparePaths(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  Relation r = Relation::equal;
  for (size_t i = 0;; ++i) {
    bool aEnd = i == a.size(), bEnd = i == b.size();
    if (aEnd && bEnd) return r;
    if (aEnd || bEnd) return Relation::disjoint;  // one needs exactly i segments, the other more
    r = combine(r, compareSegment(a[i], b[i]));
    if (r == Relation::disjoint) return r;
    if (a[i].kind == SegKind::multi || b[i].kind == SegKind::multi) return r;
  }
}

// The segments from i on, joined by "/": what a final "{name...}" captures.
std::string joinFrom(const std::vector<std::string>& segs, size_t i) {
  std::string rest;
  for (size_t j = i; j < segs.size(); ++j) {
    if (j > i) rest += '/';
    rest += segs[j];
  }
  return rest;
}

bool matchPath(const PatternEntry& e, const std::vector<std::string>& segs) {
  size_t n = e.segs.size();
  for (size_t i = 0; i < n; ++i) {
    const Segment& s = e.segs[i];
    if (i >= segs.size()) return false;
    if (s.kind == SegKind::multi) return true;
    if (s.kind == SegKind::literal ? segs[i] != s.text : segs[i].empty()) return false;
  }
  return segs.size() == n;
}

// The wildcard values of segs, which e matches.
void captureValues(const PatternEntry& e, const std::vector<std::string>& segs,
                   std::vector<std::pair<std::string, std::string>>& values) {
  for (size_t i = 0; i < e.segs.size(); ++i) {
    const Segment& s = e.segs[i];
    if (s.kind == SegKind::wild) values.emplace_back(s.text, segs[i]);
    if (s.kind != SegKind::multi) continue;
    if (!s.text.empty()) values.emplace_back(s.text, joinFrom(segs, i));
    return;
  }
}

bool methodMatches(const std::string& patternMethod, std::string_view method) {
  return patternMethod.empty() || patternMethod == method ||
         (patternMethod == "GET" && method == "HEAD");
}

// A request that both patterns match, to show in a conflict message.
std::string exampleRequest(const PatternEntry& a, const PatternEntry& b) {
  std::string method = a.method.empty() ? b.method : a.method;
  if (a.method == "GET" && b.method == "HEAD") method = "HEAD";
  if (method.empty()) method = "GET";
  std::string path;
  auto add = [&path](const Segment& s) {
    path += '/';
    path += s.kind == SegKind::literal ? std::string_view(s.text) : std::string_view("x");
  };
  for (size_t i = 0; i < a.segs.size() && i < b.segs.size(); ++i) {
    const Segment &x = a.segs[i], &y = b.segs[i];
    if (x.kind == SegKind::multi || y.kind == SegKind::multi) {
      const std::vector<Segment>& rest = x.kind == SegKind::multi ? b.segs : a.segs;
      for (size_t j = i; j < rest.size(); ++j) add(rest[j]);
      break;
    }
    add(x.kind == SegKind::literal ? x : y);
  }
  return method + " " + path;
}

}  // namespace

TargetParts splitTarget(std::string_view target) {
  TargetParts t;
  if (target.empty()) return t;
  if (target[0] != '/') {
    // Absolute form: scheme "://" authority path.
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return t;
    size_t slash = target.find_first_of("/?", scheme + 3);
    if (slash == std::string_view::npos) {
      t.ok = true;
      t.path = "/";
      return t;
    }
    if (target[slash] == '?') {
      t.ok = true;
      t.path = "/";
      t.hasQuery = true;
      t.query = target.substr(slash + 1);
      return t;
    }
    target.remove_prefix(slash);
  }
  t.ok = true;
  size_t q = target.find('?');
  t.path = target.substr(0, q);
  if (q != std::string_view::npos) {
    t.hasQuery = true;
    t.query = target.substr(q + 1);
  }
  return t;
}

namespace {

// True when cleanPath would return path unchanged (the common case, checked without copying).
bool isClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string_view next = path.substr(i + 1, path.find('/', i + 1) - i - 1);
    bool last = path.find('/', i + 1) == std::string_view::npos;
    if (next == "." || next == ".." || (next.empty() && !last)) return false;
  }
  return true;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailing = !path.empty() && path.back() == '/';
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (std::string_view s : kept) {
    out += '/';
    out += s;
  }
  if (out.empty() || trailing) out += '/';
  return out;
}

namespace {

// The high bit of every byte of x that is zero, and no other bit.
std::uint64_t zeroBytes(std::uint64_t x) {
  constexpr std::uint64_t k7f = 0x7F7F7F7F7F7F7F7Full;
  return ~(((x & k7f) + k7f) | x) & ~k7f;
}

}  // namespace

bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace) {
  // Form bodies of a megabyte pass through here: written into room sized once (decoding never
  // grows the text), eight bytes at a time, "+" turned into a blank within the word, one
  // branch per escape.
  out.resize(in.size());
  char* to = out.data();
  const char* p = in.data();
  const char* end = p + in.size();
  auto escape = [&]() {  // the escape at p
    if (end - p < 3) return false;
    int hi = utils::HexValue(p[1]), lo = utils::HexValue(p[2]);
    if ((hi | lo) < 0) return false;
    *to++ = static_cast<char>(hi * 16 + lo);
    p += 3;
    return true;
  };
  if constexpr (utils::kWordLoops) {
    constexpr std::uint64_t kPercent = 0x2525252525252525ull, kPlus = 0x2B2B2B2B2B2B2B2Bull;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::uint64_t escapes = zeroBytes(w ^ kPercent);
      if (plusAsSpace) w ^= (zeroBytes(w ^ kPlus) >> 7) * ('+' ^ ' ');
      std::memcpy(to, &w, 8);
      if (!escapes) {
        p += 8;
        to += 8;
        continue;
      }
      // The bytes before the first escape are written already; then the escape.
      unsigned before = static_cast<unsigned>(std::countr_zero(escapes)) / 8;
      p += before;
      to += before;
      if (!escape()) {
        out.clear();
        return false;
      }
    }
  }
  while (p < end) {
    if (*p == '%') {
      if (!escape()) {
        out.clear();
        return false;
      }
      continue;
    }
    *to++ = plusAsSpace && *p == '+' ? ' ' : *p;
    ++p;
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return true;
}

namespace {

// The method before the first blank of rest, if any, taken off rest. Each of these helpers
// returns the fault of what it reads, empty when there is none.
std::string takeMethod(std::string_view& rest, std::string& method) {
  auto blank = std::find_if(rest.begin(), rest.end(), utils::IsOws);
  if (blank == rest.end()) return {};
  std::string_view m(rest.begin(), blank);
  rest = utils::TrimLeftOws(std::string_view(blank, rest.end()));
  if (m.empty()) return "blank before the method";
  if (!utils::IsToken(m)) return "bad method \"" + std::string(m) + "\"";
  method = std::string(m);
  return {};
}

// A segment "{...}": "{$}", "{name}" or "{name...}"; names counts the names seen so far.
std::string addWildcard(std::string_view s, bool last, std::set<std::string>& names,
                        std::vector<Segment>& segs) {
  if (s.back() != '}' || s.size() < 3) return "bad wildcard segment \"" + std::string(s) + "\"";
  std::string_view name = s.substr(1, s.size() - 2);
  if (name == "$") {
    if (!last) return "{$} only at the end";
    segs.push_back({SegKind::literal, ""});  // the path ends in "/" and nothing follows
    return {};
  }
  bool multi = name.size() > 3 && name.substr(name.size() - 3) == "...";
  if (multi) {
    if (!last) return "{" + std::string(name) + "} only at the end";
    name.remove_suffix(3);
  }
  if (!isIdentifier(name)) return "bad wildcard name \"" + std::string(name) + "\"";
  if (!names.insert(std::string(name)).second)
    return "wildcard \"" + std::string(name) + "\" appears twice";
  segs.push_back({multi ? SegKind::multi : SegKind::wild, std::string(name)});
  return {};
}

// One segment between slashes; an empty last one is the "/" that ends a subtree.
std::string addSegment(std::string_view s, bool last, std::set<std::string>& names,
                       std::vector<Segment>& segs) {
  if (s.empty()) {
    if (!last) return "empty segment";
    segs.push_back({SegKind::multi, ""});
    return {};
  }
  if (s == "." || s == "..") return "\".\" and \"..\" segments never match";
  if (s.front() == '{') return addWildcard(s, last, names, segs);
  if (s.find_first_of("{}") != std::string_view::npos) return "a wildcard must be a whole segment";
  std::string lit;
  if (!percentDecode(s, lit)) return "bad escape in \"" + std::string(s) + "\"";
  segs.push_back({SegKind::literal, std::move(lit)});
  return {};
}

}  // namespace

utils::Result<PatternEntry> parsePattern(std::string_view text) {
  PatternEntry e;
  e.text = std::string(text);
  auto fail = [&](const std::string& why) {
    return utils::Result<PatternEntry>{{},
                                       utils::Error("invalid pattern \"" + e.text + "\": " + why)};
  };
  std::string_view rest = text;
  std::string why = takeMethod(rest, e.method);
  if (!why.empty()) return fail(why);
  if (rest.empty() || rest[0] != '/') return fail("the path must begin with \"/\"");
  std::vector<std::string_view> raw = splitSlash(rest);
  std::set<std::string> names;
  for (size_t i = 0; i < raw.size(); ++i) {
    why = addSegment(raw[i], i + 1 == raw.size(), names, e.segs);
    if (!why.empty()) return fail(why);
  }
  return {std::move(e), {}};
}

Relation comparePatterns(const PatternEntry& a, const PatternEntry& b) {
  Relation m = compareMethods(a.method, b.method);
  if (m == Relation::disjoint) return m;
  return combine(m, comparePaths(a.segs, b.segs));
}

PatternRouter::PatternRouter() = default;
PatternRouter::~PatternRouter() = default;
PatternRouter::PatternRouter(PatternRouter&&) noexcept = default;
PatternRouter& PatternRouter::operator=(PatternRouter&&) noexcept = default;

utils::Error PatternRouter::add(std::string_view text, int id) {
  auto [e, err] = parsePattern(text);
  if (err) return err;
  e.id = id;
  size_t insertAt = entries_.size();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const PatternEntry& old = entries_[i];
    Relation r = comparePatterns(e, old);
    if (r == Relation::equal)
      return utils::Error("pattern \"" + e.text + "\" duplicates the registered pattern \"" +
                          old.text + "\"");
    if (r == Relation::overlap)
      return utils::Error("pattern \"" + e.text + "\" conflicts with the registered pattern \"" +
                          old.text + "\": both match some requests, such as \"" +
                          exampleRequest(e, old) + "\", and neither is more specific");
    if (r == Relation::moreSpecific && insertAt == entries_.size()) insertAt = i;
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(e));
  return {};
}

namespace {

RouteLookup answer(RouteLookup::Kind kind) {
  RouteLookup out;
  out.kind = kind;
  return out;
}

// A redirect to loc, with the request's query if it has a non-empty one.
RouteLookup redirectTo(std::string loc, const TargetParts& t) {
  RouteLookup out;
  out.kind = RouteLookup::redirect;
  if (t.hasQuery && !t.query.empty()) {
    loc += '?';
    loc += t.query;
  }
  out.location = std::move(loc);
  return out;
}

// The segments after the leading "/", decoded and split in place (one allocation, not two);
// false for a malformed escape.
bool decodeSegments(std::string_view path, std::vector<std::string>& segs) {
  segs.reserve(8);
  for (std::string_view rest = path.substr(1);;) {
    size_t slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    if (raw.find('%') == std::string_view::npos) {
      segs.emplace_back(raw);
    } else {
      std::string dec;
      if (!percentDecode(raw, dec)) return false;
      segs.push_back(std::move(dec));
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

RouteLookup foundRoute(const PatternEntry& e, const std::vector<std::string>& segs) {
  RouteLookup out;
  out.kind = RouteLookup::found;
  out.id = e.id;
  out.pattern = e.text;
  captureValues(e, segs, out.values);
  return out;
}

// True when the path with a final "/" added (segs gains an empty last segment) names a subtree
// that method may reach.
bool subtreeMatches(const std::vector<PatternEntry>& entries, std::string_view method,
                    std::vector<std::string>& segs) {
  segs.emplace_back();
  for (const PatternEntry& e : entries)
    if (methodMatches(e.method, method) && matchPath(e, segs)) return true;
  return false;
}

RouteLookup methodNotAllowed(const std::set<std::string>& allowed) {
  RouteLookup out;
  out.kind = RouteLookup::methodNotAllowed;
  for (const std::string& m : allowed) {
    if (!out.allow.empty()) out.allow += ", ";
    out.allow += m;
  }
  return out;
}

}  // namespace

RouteLookup PatternRouter::lookup(std::string_view method, std::string_view target) const {
  TargetParts t = splitTarget(target);
  if (!t.ok) return answer(RouteLookup::badRequest);
  if (method != "CONNECT" && !isClean(t.path)) {
    std::string clean = cleanPath(t.path);
    if (clean != t.path) return redirectTo(std::move(clean), t);
  }
  std::vector<std::string> segs;
  if (!decodeSegments(t.path, segs)) return answer(RouteLookup::badRequest);
  std::set<std::string> allowed;
  bool pathMatched = false;
  for (const PatternEntry& e : entries_) {
    if (!matchPath(e, segs)) continue;
    if (methodMatches(e.method, method)) return foundRoute(e, segs);
    pathMatched = true;
    allowed.insert(e.method);
    if (e.method == "GET") allowed.insert("HEAD");
  }
  // A subtree named without its final slash.
  if (t.path.back() != '/' && subtreeMatches(entries_, method, segs))
    return redirectTo(std::string(t.path) + "/", t);
  if (pathMatched) return methodNotAllowed(allowed);
  return answer(RouteLookup::notFound);
}

}  // namespace varn
