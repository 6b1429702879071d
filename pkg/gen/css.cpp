#include "gen/css.h"

#include <unordered_map>
#include <utility>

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

// Whether cleaning text again would change it: a double space (left by a deleted comment) or a
// comment formed by a deletion. Cleaned text holds no other white space than single spaces.
bool needsCleaning(std::string_view text) {
  if (contains(text, "  ")) return true;
  size_t open = text.find("/*");
  return open != std::string_view::npos && text.find("*/", open + 2) != std::string_view::npos;
}

// Index of the "}" that brings the depth from 1 back to 0, scanning from `from` at depth 1;
// npos when the text ends first.
size_t closeOf(std::string_view t, size_t from) {
  int depth = 1;
  for (size_t i = from; i < t.size(); ++i) {
    if (t[i] == '{') {
      ++depth;
    } else if (t[i] == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

cssRule plainRule(std::string_view selector, std::string_view block) {
  return cssRule{"rule", std::string(selector), std::string(block), {}};
}

// Parses the body of a media block that starts at `from` in cleaned text t into out and returns
// the index of the "}" that ends it (npos when the text ends first). Inside a body the depth
// never drops below that of the body, so entries can be found by skipping each whole block; the
// result is that of the byte-by-byte walk over the body's own text.
size_t parseBody(std::string_view t, size_t from, cssRuleList& out) {
  size_t cur = from;
  for (;;) {
    size_t p = t.find_first_of("{}", cur);
    if (p == std::string_view::npos) return p;
    if (t[p] == '}') return p;  // the body's own end; text since the last entry is dropped
    std::string_view selector = trimSpace(t.substr(cur, p - cur));
    if (contains(selector, "@media")) {
      cssRule media{"media", std::string(selector), {}, {}};
      size_t q = parseBody(t, p + 1, media.ruleList);
      if (q == std::string_view::npos) return q;
      out.push_back(std::move(media));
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
cssRuleList parseCleaned(std::string_view t) {
  cssRuleList out;
  int depth = 0;
  std::string sel, blk;
  auto closeEntry = [&]() {
    std::string_view selector = trimSpace(sel);
    if (contains(selector, "@media"))
      out.push_back(cssRule{"media", std::string(selector), {}, toRuleList(blk)});
    else
      out.push_back(plainRule(selector, blk));
    sel.clear();
    blk.clear();
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '{' && depth == 0) {
      depth = 1;
      if (!blk.empty()) continue;  // text collected below depth 0 joins this block
      std::string_view selector = trimSpace(sel);
      if (contains(selector, "@media")) {
        cssRule media{"media", std::string(selector), {}, {}};
        size_t q = parseBody(t, i + 1, media.ruleList);
        if (q == std::string_view::npos) return out;
        std::string_view body = t.substr(i + 1, q - i - 1);
        // A media body is cleaned once more before it is parsed.
        if (needsCleaning(body)) media.ruleList = toRuleList(body);
        out.push_back(std::move(media));
        i = q;
      } else {
        size_t q = closeOf(t, i + 1);
        if (q == std::string_view::npos) return out;
        out.push_back(plainRule(selector, t.substr(i + 1, q - i - 1)));
        i = q;
      }
      depth = 0;
      sel.clear();
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == '}' && depth == 0) {
      closeEntry();
      continue;
    }
    (depth == 0 ? sel : blk).push_back(c);
  }
  return out;  // an unclosed entry or trailing text is dropped
}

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

void clean(std::string& css) {
  std::string collapsed;
  collapsed.reserve(css.size());
  for (size_t i = 0; i < css.size();) {
    if (isCollapseSpace(css[i])) {
      while (i < css.size() && isCollapseSpace(css[i])) ++i;
      collapsed.push_back(' ');
    } else {
      collapsed.push_back(css[i++]);
    }
  }
  // Shortest match from each "/*" to the next "*/"; an opening without a close ends the search,
  // since no later opening can have one either.
  std::string out;
  out.reserve(collapsed.size());
  size_t pos = 0;
  for (;;) {
    size_t open = collapsed.find("/*", pos);
    if (open == std::string::npos) break;
    size_t close = collapsed.find("*/", open + 2);
    if (close == std::string::npos) break;
    out.append(collapsed, pos, open - pos);
    pos = close + 2;
  }
  out.append(collapsed, pos);
  css = std::move(out);
}

cssRuleList toRuleList(std::string_view css) {
  std::string text(css);
  clean(text);
  return parseCleaned(text);
}

cssRuleList scopeSelectors(cssRuleList ruleList, std::string_view className) {
  cssRuleList extra;
  std::string cls(1, '.');
  cls += className;
  for (cssRule& rule : ruleList) {
    const std::string& s = rule.selector;
    if (contains(s, ":root") || contains(s, ":global") || contains(s, "@font-face") ||
        contains(s, "@import"))
      continue;
    if (rule.typeOf == "media") {
      rule.ruleList = scopeSelectors(std::move(rule.ruleList), className);
    } else if (contains(s, ":cascade")) {
      rule.selector = cls + " " + s;
      extra.push_back(cssRule{"", rule.selector, rule.block, {}});
    } else {
      std::string scoped;
      scoped.reserve(s.size() + cls.size() * 2);
      for (char c : s) {
        if (c == ' ') scoped += cls;
        scoped.push_back(c);
      }
      scoped += cls;
      rule.selector = std::move(scoped);
    }
  }
  for (cssRule& rule : extra) ruleList.push_back(std::move(rule));
  return ruleList;
}

cssRuleList orderRules(cssRuleList ruleList) {
  cssRuleList marked, rest;
  for (cssRule& rule : ruleList) {
    if (rule.typeOf == "media") rule.ruleList = orderRules(std::move(rule.ruleList));
    if (contains(rule.selector, ":cascade")) {
      rule.selector = removeAll(rule.selector, ":cascade");
      marked.push_back(std::move(rule));
    } else if (contains(rule.selector, ":global")) {
      rule.selector = removeAll(rule.selector, ":global");
      marked.push_back(std::move(rule));
    } else {
      rest.push_back(std::move(rule));
    }
  }
  // Each marked entry goes to the front, so they stand in reverse order.
  cssRuleList out;
  out.reserve(marked.size() + rest.size());
  for (auto it = marked.rbegin(); it != marked.rend(); ++it) out.push_back(std::move(*it));
  for (cssRule& rule : rest) out.push_back(std::move(rule));
  return out;
}

cssRuleList mergeMediaRules(cssRuleList ruleList) {
  cssRuleList newRuleList;
  std::unordered_map<std::string, size_t> index;  // condition -> place in `media`
  std::vector<cssRule> media;
  for (cssRule& rule : ruleList) {
    if (rule.typeOf != "media") {
      newRuleList.push_back(std::move(rule));
      continue;
    }
    auto [it, fresh] = index.try_emplace(rule.selector, media.size());
    if (fresh) media.push_back(cssRule{"media", rule.selector, {}, {}});
    cssRuleList& into = media[it->second].ruleList;
    for (cssRule& inner : rule.ruleList) into.push_back(std::move(inner));
  }
  for (cssRule& rule : media) newRuleList.push_back(std::move(rule));
  return newRuleList;
}

namespace {

void printRules(const cssRuleList& ruleList, std::string& out) {
  for (const cssRule& rule : ruleList) {
    out += rule.selector;
    out += '{';
    if (rule.typeOf == "media")
      printRules(rule.ruleList, out);
    else
      out += rule.block;
    out += '}';
  }
}

}  // namespace

std::string rulesToCSSstr(const cssRuleList& ruleList) {
  std::string out;
  printRules(ruleList, out);
  return out;
}

}  // namespace gen
