// The run-time escapers of URLs: schemes, normalising, queries and srcset lists.
#include "render/escape_context.h"
#include "render/escape_languages.h"
#include "utils/escape_runs.h"

namespace render {

using utils::escapeRuns;
using utils::kSpecial;
using utils::noSpecial;
using utils::NotAlnumMask;
using utils::Repl;
using utils::URLMask;

static bool isUnreserved(unsigned char c) {
  return IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// URL normalising keeps unreserved and reserved bytes, and "%" where it starts an escape;
// the rest become %XX. In a quoted attribute "&" becomes "&amp;" as well. The query table
// keeps only unreserved bytes.
struct URLRepl {
  Repl norm, normAttr, query;
  URLRepl() {
    for (int i = 0; i < 256; i++) {
      unsigned char c = static_cast<unsigned char>(i);
      bool keep = isUnreserved(c) || std::strchr(":/?#[]@!$&()*+,;=", c) != nullptr;
      if (c == 0) keep = false;  // strchr finds the terminator
      if (!keep) {
        norm.pct(c, utils::kHexUpper);
        normAttr.pct(c, utils::kHexUpper);
      }
      if (!isUnreserved(c)) query.pct(c, utils::kHexUpper);
    }
    normAttr.set('&', "&amp;");
    const unsigned char pc = '%';
    norm.len[pc] = normAttr.len[pc] = kSpecial;
  }
};
const URLRepl kUrlRepl;

// "%": kept where an escape follows, else "%25".
static inline char* urlPercent(char* w, const char* p, size_t n, size_t& i) {
  if (i + 2 < n && utils::IsHexDigit(p[i + 1]) && utils::IsHexDigit(p[i + 2])) {
    *w++ = '%';
  } else {
    std::memcpy(w, "%25", 3);
    w += 3;
  }
  i++;
  return w;
}

// Percent-encodes what may not stand in a URL; existing %XX escapes stay. With ampEntity the
// result is also escaped for a quoted attribute, where "&" is the only byte that needs it.
void URLNormalise(std::string_view s, Writer& out, bool ampEntity) {
  const Repl& r = ampEntity ? kUrlRepl.normAttr : kUrlRepl.norm;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, URLMask(), urlPercent));
}

void URLQueryEscape(std::string_view s, Writer& out) {
  const Repl& r = kUrlRepl.query;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, NotAlnumMask(), noSpecial));
}

// True when s has no scheme or one of http, https and mailto.
bool SafeScheme(std::string_view s) {
  size_t k = 0;
  while (k < s.size() && s[k] != ':' && s[k] != '/' && s[k] != '?' && s[k] != '#') k++;
  if (k == s.size() || s[k] != ':') return true;
  return (k == 4 && utils::StartsWithFold(s, "http")) ||
         (k == 5 && utils::StartsWithFold(s, "https")) ||
         (k == 6 && utils::StartsWithFold(s, "mailto"));
}

static std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A descriptor of a srcset candidate: none, a width ("480w") or a density ("1.5x").
static bool validDescriptor(std::string_view desc) {
  if (desc.empty()) return true;
  size_t k = 0;
  while (k < desc.size() && (IsDigit(desc[k]) || desc[k] == '.')) k++;
  return k > 0 && k + 1 == desc.size() && (desc[k] == 'w' || desc[k] == 'x');
}

// One candidate, blanks trimmed: its URL normalised and its descriptor, or "#ZgotmplZ" for a
// URL of an unsafe scheme or a descriptor of another form.
static void srcsetCandidate(std::string_view cand, bool trusted, Writer& out, bool ampEntity) {
  size_t sp = 0;
  while (sp < cand.size() && !IsSpace(cand[sp])) sp++;
  std::string_view url = cand.substr(0, sp), desc = trimBlanks(cand.substr(sp));
  if (!(trusted || SafeScheme(url)) || !validDescriptor(desc)) {
    out.Append("#ZgotmplZ");
    return;
  }
  URLNormalise(url, out, ampEntity);
  if (!desc.empty()) {
    out.Put(' ');
    out.Append(desc);
  }
}

// The candidates of a comma-separated list, empty ones left out, written as ", "-separated.
void SrcsetEscape(std::string_view s, bool trusted, Writer& out, bool ampEntity) {
  bool first = true;
  for (size_t start = 0; start <= s.size();) {
    size_t comma = s.find(',', start);
    size_t end = comma == std::string_view::npos ? s.size() : comma;
    std::string_view cand = trimBlanks(s.substr(start, end - start));
    start = end + 1;
    if (cand.empty()) continue;
    if (!first) out.Append(", ", 2);
    first = false;
    srcsetCandidate(cand, trusted, out, ampEntity);
  }
}

}  // namespace render
