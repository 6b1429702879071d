#include "gen/css.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "gen/html.h"
#include "utils/ascii.h"
#include "utils/simd.h"

namespace gen {

namespace {

bool isCollapseSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Byte length of the Unicode white-space character that s starts with, 0 when it starts with
// none. UTF-8 forms of U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000; ASCII tab to carriage return (vertical tab included) and space.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (s.size() >= 2 && c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() >= 3) {
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
    if (c == 0xe2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
      return 3;
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  }
  return 0;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Every non-overlapping occurrence of what, left to right, removed.
std::string removeAll(std::string_view s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t at; (at = s.find(what, pos)) != std::string_view::npos; pos = at + what.size())
    out.append(s, pos, at - pos);
  out.append(s, pos);
  return out;
}

// Whether cleaning text again would change it: white space other than single spaces (a double
// space left by a deleted comment, or blanks kept inside a quoted string) or a comment, one that
// a deletion formed or one inside a string. Without any of these, cleaning gives the text back.
bool needsCleaning(std::string_view text) {
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f') return true;
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == ' ' && next == ' ') return true;
    if (c == '/' && next == '*' && open == std::string_view::npos) open = i;
    if (c == '*' && next == '/' && open != std::string_view::npos && i >= open + 2) return true;
  }
  return false;
}

bool isNameByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return utils::IsAlnum(c) || c == '-' || c == '_' || u >= 0x80;
}

// The name that starts at s[i] (empty when none does).
std::string_view nameAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && isNameByte(s[j])) ++j;
  return s.substr(i, j - i);
}

// Index past the quoted string that opens at s[i]. A string ends at its closing quote or, as in
// CSS, before an unescaped line break; a backslash escapes the byte after it.
size_t stringEnd(std::string_view s, size_t i) {
  char quote = s[i];
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == quote) {
      return i + 1;
    } else if (c == '\n' || c == '\r' || c == '\f') {
      return i;
    }
  }
  return s.size();
}

// Index of the next byte of selector text s that stands at the level of s[i]: past a quoted
// string, a bracket or parenthesis group (with what it nests) or an escaped byte, else i + 1.
size_t nextTopGroup(std::string_view s, size_t i);

inline size_t nextTop(std::string_view s, size_t i) {
  char c = s[i];
  if (c != '\\' && c != '"' && c != '\'' && c != '(' && c != '[') return i + 1;
  return nextTopGroup(s, i);
}

size_t nextTopGroup(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '\\') return std::min(i + 2, s.size());
  if (c == '"' || c == '\'') return stringEnd(s, i);
  int depth = 0;
  while (i < s.size()) {
    c = s[i];
    if (c == '"' || c == '\'') {
      i = stringEnd(s, i);
      continue;
    }
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return s.size();
}

// Length of the statement at-rules (each "@name ... ;") that selector text s starts with: a
// statement without braces runs into the selector after it.
size_t statementsEnd(std::string_view s) {
  size_t start = 0;
  for (;;) {
    size_t i = start;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size() || s[i] != '@') return start;
    while (i < s.size() && s[i] != ';') i = nextTop(s, i);
    if (i == s.size()) return start;  // the at-rule that heads the block
    start = i + 1;
  }
}

// The at-rule name, without "@", that heads selector text s after its statements; empty when s
// is a selector.
std::string_view headAtRule(std::string_view s) {
  size_t i = statementsEnd(s);
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size() || s[i] != '@') return {};
  return nameAt(s, i + 1);
}

// Index of the first "{" or "}" at or after `from`; t.size() when there is none.
// Blocks are most of a sheet's bytes, so the search looks at 16 bytes at a time.
size_t braceFrom(std::string_view t, size_t from) {
#if VARN_SSE2
  const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (; from + 16 <= t.size(); from += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + from));
    int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
    if (m != 0) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  while (from < t.size() && t[from] != '{' && t[from] != '}') ++from;
  return from;
}

// Index of the "}" that brings the depth from 1 back to 0, scanning from `from` at depth 1;
// npos when the text ends first.
size_t closeOf(std::string_view t, size_t from) {
  int depth = 1;
  for (size_t i = braceFrom(t, from); i < t.size(); i = braceFrom(t, i + 1)) {
    if (t[i] == '{') {
      ++depth;
    } else if (--depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

cssRule plainRule(std::string_view selector, std::string_view block) {
  return cssRule{"rule", std::string(selector), std::string(block), {}};
}

// Parses the body of a media or group block that starts at `from` in cleaned text t into out and
// returns the index of the "}" that ends it (npos when the text ends first). Inside a body the
// depth never drops below that of the body, so entries can be found by skipping each whole block;
// the result is that of the byte-by-byte walk over the body's own text.
size_t parseBody(std::string_view t, size_t from, cssRuleList& out) {
  size_t cur = from;
  for (;;) {
    size_t p = braceFrom(t, cur);
    if (p == t.size()) return std::string_view::npos;
    if (t[p] == '}') return p;  // the body's own end; text since the last entry is dropped
    std::string_view selector = trimSpace(t.substr(cur, p - cur));
    if (std::string_view kind = kindOf(selector); kind != "rule") {
      cssRule group{std::string(kind), std::string(selector), {}, {}};
      size_t q = parseBody(t, p + 1, group.ruleList);
      if (q == std::string_view::npos) return q;
      out.push_back(std::move(group));
      cur = q + 1;
    } else {
      size_t q = closeOf(t, p + 1);
      if (q == std::string_view::npos) return q;
      out.push_back(plainRule(selector, t.substr(p + 1, q - p - 1)));
      cur = q + 1;
    }
  }
}

// The walk over cleaned text: depth, selector text and block text as the rules state, with a
// direct jump over each entry that opens with an empty block text (every entry of balanced text).
class CleanedWalk {
 public:
  explicit CleanedWalk(std::string_view t) : t_(t) {
    out_.reserve(static_cast<size_t>(std::count(t.begin(), t.end(), '}')));
  }

  cssRuleList Run() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (collecting_) {
        collect(i);
        continue;
      }
      i = braceFrom(t_, i);
      if (i == t_.size()) break;
      if (t_[i] == '}') {  // the depth goes below 0: collect byte by byte until an entry closes
        collecting_ = true;
        sel_.assign(t_, selStart_, i - selStart_);
        depth_ = -1;
        blk_.push_back('}');
        continue;
      }
      size_t q = closeOf(t_, i + 1);
      if (q == std::string_view::npos) break;
      jumpEntry(i, q);
      i = q;
      selStart_ = q + 1;
    }
    return std::move(out_);  // an unclosed entry or trailing text is dropped
  }

 private:
  // The entry whose block runs from the "{" at open to the "}" at close, taken whole.
  void jumpEntry(size_t open, size_t close) {
    std::string_view selector = trimSpace(t_.substr(selStart_, open - selStart_));
    std::string_view body = t_.substr(open + 1, close - open - 1);
    if (std::string_view kind = kindOf(selector); kind != "rule") {
      cssRule group{std::string(kind), std::string(selector), {}, {}};
      // A media or group body is cleaned once more before it is parsed.
      if (needsCleaning(body)) group.ruleList = toRuleList(body);
      else parseBody(t_, open + 1, group.ruleList);
      out_.push_back(std::move(group));
    } else {
      out_.push_back(plainRule(selector, body));
    }
  }

  // One byte of an entry that is collected byte by byte.
  void collect(size_t i) {
    char c = t_[i];
    if (c == '{' && depth_ == 0) {
      depth_ = 1;
      return;  // text collected below depth 0 joins this block
    }
    if (c == '{') ++depth_;
    if (c == '}') --depth_;
    if (c == '}' && depth_ == 0) {
      closeEntry();
      collecting_ = false;
      selStart_ = i + 1;
      return;
    }
    (depth_ == 0 ? sel_ : blk_).push_back(c);
  }

  void closeEntry() {
    std::string_view selector = trimSpace(sel_);
    if (std::string_view kind = kindOf(selector); kind != "rule")
      out_.push_back(cssRule{std::string(kind), std::string(selector), {}, toRuleList(blk_)});
    else out_.push_back(plainRule(selector, blk_));
    sel_.clear();
    blk_.clear();
  }

  std::string_view t_;
  cssRuleList out_;
  int depth_ = 0;
  // While nothing has been collected below depth 0, the selector text is t_[selStart_, i).
  bool collecting_ = false;
  size_t selStart_ = 0;
  std::string sel_, blk_;
};

cssRuleList parseCleaned(std::string_view t) { return CleanedWalk(t).Run(); }

}  // namespace

std::string_view trimSpace(std::string_view s) {
  for (size_t n; !s.empty() && (n = spaceAt(s)) > 0;) s.remove_prefix(n);
  while (!s.empty()) {
    size_t n = 0;
    for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      if (spaceAt(s.substr(s.size() - k)) == k) {
        n = k;
        break;
      }
    }
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view kindOf(std::string_view selector) {
  if (contains(selector, "@media")) return "media";
  std::string_view name = headAtRule(selector);
  if (name.empty()) return "rule";
  for (std::string_view group :
       {"supports", "container", "layer", "scope", "document", "-moz-document", "starting-style"})
    if (utils::EqualFold(name, group)) return "group";
  return "rule";
}

namespace {

// The bytes that clean treats one by one: white space, "/" (a comment may open) and quotes.
constexpr auto kCleanSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '/', '"', '\''}) t[c] = true;
  return t;
}();

#if VARN_SSE2
// Copies from p to w, 16 bytes at a time, while none is special; stops at the first special one.
// A single space before a byte that is no white space stays as it is, so it does not stop the
// copy.
void copyPlainRun(const char*& p, char*& w, const char* end) {
  while (p + 17 <= end) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    auto blank = [&](__m128i x) {
      return _mm_or_si128(_mm_or_si128(eq(x, ' '), eq(x, '\t')),
                          _mm_or_si128(_mm_or_si128(eq(x, '\n'), eq(x, '\r')), eq(x, '\f')));
    };
    __m128i space = eq(v, ' ');
    __m128i stop =
        _mm_or_si128(_mm_andnot_si128(space, blank(v)), _mm_and_si128(space, blank(next)));
    stop = _mm_or_si128(stop, _mm_or_si128(eq(v, '/'), _mm_or_si128(eq(v, '"'), eq(v, '\''))));
    int m = _mm_movemask_epi8(stop);
    if (m == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);  // w <= p: no unread byte is hit
      w += 16;
      p += 16;
      continue;
    }
    // The bytes before the first special one. A whole 16-byte store is safe when it cannot
    // reach unread input: the text has shrunk by 16 bytes or more so far.
    size_t n = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    if (p - w >= 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    else if (w != p) std::memmove(w, p, n);
    w += n;
    p += n;
    return;
  }
}
#endif

// Where the comment that opens at the "/" at p ends (after its "*/"), or null when none opens
// there. A comment opening without a close clears comments: no later opening can have a close
// either.
const char* commentEnd(const char* p, const char* end, bool& comments) {
  if (!comments || p + 1 >= end || p[1] != '*') return nullptr;
  const char* close = static_cast<const char*>(memmem(p + 2, end - p - 2, "*/", 2));
  if (close == nullptr) {
    comments = false;
    return nullptr;
  }
  return close + 2;
}

}  // namespace

void clean(std::string& css) {
  // One scan: runs of white space become one space and comments go, except inside quoted
  // strings, which are copied as they stand. The text only shrinks, so it is written over in
  // place.
  char* const base = css.data();
  const char* p = base;
  const char* const end = base + css.size();
  char* w = base;
  bool comments = true;
  while (p < end) {
#if VARN_SSE2
    copyPlainRun(p, w, end);
    if (p == end) break;
#endif
    char c = *p;
    if (!kCleanSpecial[static_cast<unsigned char>(c)]) {
      *w++ = c;
      ++p;
    } else if (isCollapseSpace(c)) {
      do ++p;
      while (p < end && isCollapseSpace(*p));
      *w++ = ' ';
    } else if (c == '/') {
      if (const char* after = commentEnd(p, end, comments)) {
        p = after;
      } else {
        *w++ = c;
        ++p;
      }
    } else {
      size_t from = p - base;
      size_t len = stringEnd(css, from) - from;
      std::memmove(w, p, len);
      w += len;
      p += len;
    }
  }
  css.resize(w - base);
}

cssRuleList toRuleList(std::string_view css) {
  std::string text(css);
  clean(text);
  return parseCleaned(text);
}

namespace {

bool isBlank(char c) { return isCollapseSpace(c); }

bool isCombinator(char c) { return c == '>' || c == '+' || c == '~'; }

// Where the class goes in one compound selector: before its pseudo-element ("::x", or one of
// the four that may be written with one colon), else at its end; npos when the compound's
// element can never carry the class (an excluded element name such as "html").
size_t classPlace(std::string_view compound) {
  std::string_view type = nameAt(compound, 0);
  if (!type.empty() && type.size() <= 6) {
    char name[6];
    for (size_t i = 0; i < type.size(); ++i) name[i] = utils::ToLower(type[i]);
    if (isExcludedTag(std::string_view(name, type.size()))) return std::string_view::npos;
  }
  for (size_t i = 0; i < compound.size(); i = nextTop(compound, i)) {
    if (compound[i] != ':') continue;
    if (i + 1 < compound.size() && compound[i + 1] == ':') return i;
    std::string_view pseudo = nameAt(compound, i + 1);
    for (std::string_view legacy : {"before", "after", "first-line", "first-letter"})
      if (utils::EqualFold(pseudo, legacy)) return i;
  }
  return compound.size();
}

// One selector of a comma list: the class once in every compound; blanks and combinators
// between compounds, and everything inside brackets, parentheses and strings, stay as written.
void scopeComplex(std::string_view s, std::string_view cls, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && (isBlank(s[i]) || isCombinator(s[i]))) ++i;
    out.append(s, start, i - start);
    start = i;
    while (i < s.size() && !isBlank(s[i]) && !isCombinator(s[i])) i = nextTop(s, i);
    if (i == start) continue;
    std::string_view compound = s.substr(start, i - start);
    size_t at = classPlace(compound);
    if (at == std::string_view::npos) {
      out.append(compound);
      continue;
    }
    out.append(compound, 0, at);
    out.append(cls);
    out.append(compound, at);
  }
}

// A plain rule's selector text: statements in front of it kept, an at-rule (@keyframes, @page
// and the like) left as it stands, each selector of a top-level comma list scoped on its own.
std::string scopeSelector(std::string_view s, std::string_view cls) {
  size_t from = statementsEnd(s);
  if (!headAtRule(s).empty()) return std::string(s);
  std::string out;
  out.reserve(s.size() + cls.size() * 4);
  out.append(s, 0, from);
  size_t start = from;
  for (size_t i = from; i < s.size(); i = nextTop(s, i)) {
    if (s[i] != ',') continue;
    scopeComplex(s.substr(start, i - start), cls, out);
    out.push_back(',');
    start = i + 1;
  }
  scopeComplex(s.substr(start), cls, out);
  return out;
}

struct Marks {
  bool unscoped = false;  // ":root", ":global", "@font-face" or "@import": left as written
  bool cascade = false;
};

// The marked texts that selector text s holds anywhere, found in one scan.
Marks marksOf(std::string_view s) {
  Marks m;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ':' && s[i] != '@') continue;
    std::string_view rest = s.substr(i);
    if (rest.starts_with(":root") || rest.starts_with(":global") ||
        rest.starts_with("@font-face") || rest.starts_with("@import")) {
      m.unscoped = true;
      return m;
    }
    if (rest.starts_with(":cascade")) m.cascade = true;
  }
  return m;
}

bool holdsRules(const cssRule& rule) { return rule.typeOf == "media" || rule.typeOf == "group"; }

}  // namespace

cssRuleList scopeSelectors(cssRuleList ruleList, std::string_view className) {
  cssRuleList extra;
  std::string cls(1, '.');
  cls += className;
  for (cssRule& rule : ruleList) {
    const std::string& s = rule.selector;
    Marks marks = marksOf(s);
    if (marks.unscoped) continue;
    if (holdsRules(rule)) {
      rule.ruleList = scopeSelectors(std::move(rule.ruleList), className);
    } else if (marks.cascade) {
      rule.selector = cls + " " + s;
      extra.push_back(cssRule{"", rule.selector, rule.block, {}});
    } else {
      rule.selector = scopeSelector(s, cls);
    }
  }
  for (cssRule& rule : extra) ruleList.push_back(std::move(rule));
  return ruleList;
}

// Both passes below compact the list in place: entries that stay move forward over the ones
// taken out.
cssRuleList orderRules(cssRuleList ruleList) {
  cssRuleList marked;
  size_t kept = 0;
  for (size_t at = 0; at < ruleList.size(); ++at) {
    cssRule& rule = ruleList[at];
    if (holdsRules(rule)) rule.ruleList = orderRules(std::move(rule.ruleList));
    if (contains(rule.selector, ":cascade")) {
      rule.selector = removeAll(rule.selector, ":cascade");
      marked.push_back(std::move(rule));
    } else if (contains(rule.selector, ":global")) {
      rule.selector = removeAll(rule.selector, ":global");
      marked.push_back(std::move(rule));
    } else {
      if (kept != at) ruleList[kept] = std::move(rule);
      ++kept;
    }
  }
  ruleList.erase(ruleList.begin() + static_cast<std::ptrdiff_t>(kept), ruleList.end());
  // Each marked entry goes to the front, so they stand in reverse order.
  ruleList.insert(ruleList.begin(), std::make_move_iterator(marked.rbegin()),
                  std::make_move_iterator(marked.rend()));
  return ruleList;
}

// The merged blocks stand in the order of each condition's last block. Style sheets repeat
// their conditions from small to large screens, and the last repetition (utilities, which are
// meant to win) gives the order in which later conditions override earlier ones.
cssRuleList mergeMediaRules(cssRuleList ruleList) {
  std::unordered_map<std::string, size_t> index;  // condition -> place in `media`
  cssRuleList media;
  std::vector<size_t> last;  // per merged block: the place of its condition's last block
  size_t kept = 0;
  for (size_t at = 0; at < ruleList.size(); ++at) {
    cssRule& rule = ruleList[at];
    if (rule.typeOf != "media") {
      if (kept != at) ruleList[kept] = std::move(rule);
      ++kept;
      continue;
    }
    auto [it, fresh] = index.try_emplace(rule.selector, media.size());
    if (fresh) {
      last.push_back(at);
      media.push_back(cssRule{"media", std::move(rule.selector), {}, std::move(rule.ruleList)});
      continue;
    }
    last[it->second] = at;
    cssRuleList& into = media[it->second].ruleList;
    into.insert(into.end(), std::make_move_iterator(rule.ruleList.begin()),
                std::make_move_iterator(rule.ruleList.end()));
  }
  ruleList.erase(ruleList.begin() + static_cast<std::ptrdiff_t>(kept), ruleList.end());
  std::vector<size_t> order(media.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return last[a] < last[b]; });
  for (size_t i : order) ruleList.push_back(std::move(media[i]));
  return ruleList;
}

namespace {

void printRules(const cssRuleList& ruleList, std::string& out) {
  for (const cssRule& rule : ruleList) {
    out += rule.selector;
    out += '{';
    if (holdsRules(rule)) printRules(rule.ruleList, out);
    else out += rule.block;
    out += '}';
  }
}

size_t printedSize(const cssRuleList& ruleList) {
  size_t n = 0;
  for (const cssRule& rule : ruleList)
    n += rule.selector.size() + 2 +
         (holdsRules(rule) ? printedSize(rule.ruleList) : rule.block.size());
  return n;
}

}  // namespace

std::string rulesToCSSstr(const cssRuleList& ruleList) {
  std::string out;
  out.reserve(printedSize(ruleList));
  printRules(ruleList, out);
  return out;
}

}  // namespace gen
