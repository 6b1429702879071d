#include "gen/domquery/node.h"

#include <algorithm>
#include <unordered_set>

#include "gen/domquery/htmlquery.h"
#include "utils/ascii.h"

namespace gen::domquery {
namespace {

// Visits every node below top in document order (each node before its children) without
// recursion, so a deeply nested document cannot exhaust the stack. visit returns true to stop.
template <class Visit>
void preorder(const Node* top, Visit&& visit) {
  std::vector<std::pair<const Node*, std::size_t>> stack;
  stack.emplace_back(top, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->Children.size()) {
      stack.pop_back();
      continue;
    }
    const Node* child = node->Children[next++];
    if (visit(child)) return;
    if (!child->Children.empty()) stack.emplace_back(child, 0);
  }
}

bool isElement(std::string_view tok) {
  std::string_view kind = getTokType(tok);
  return kind == "open" || kind == "selfclosing";
}

// The blanks that separate attributes and class names in HTML.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr std::size_t kNpos = std::string_view::npos;

// A template action or a "<? ?>" block starting at i is one unit inside a tag: its quotes,
// blanks, "=" and ">" are not the tag's. Gives the index after it, or i when none starts there.
// lastClose is where the token's last "}}" starts: past it no action can end, which keeps a
// token full of unclosed "{{" linear.
std::size_t blockEnd(std::string_view tok, std::size_t i, std::size_t lastClose) {
  if (tok.compare(i, 2, "{{") == 0) {
    if (lastClose == kNpos || i > lastClose) return i;
    const std::size_t end = actionEnd(tok, i);
    return end == kNpos ? i : end;
  }
  if (tok.compare(i, 2, "<?") == 0) {
    const std::size_t end = tok.find("?>", i + 2);
    return end == kNpos ? tok.size() : end + 2;
  }
  return i;
}

// One attribute of a start tag, as offsets into its token.
struct AttrSpan {
  std::size_t nameBegin, nameEnd;
  std::size_t valueBegin, valueEnd;  // the value's bytes, inside its quotes
  std::size_t end;                   // after the value and its closing quote
  char quote;                        // '"' or '\'', 0 for an unquoted value or none
  bool hasValue;                     // "=" follows the name
  bool closed;                       // a quoted value's closing quote is in the token
  bool blocks;                       // the name holds a template action or "<? ?>" block
};

// Where a new attribute goes: before the tag's closing ">" or "/>", or, when the tag does not
// close cleanly within its token (it ends inside a quoted value that a ">" split off), right
// after the tag name, so that no value takes it in.
struct TagEnd {
  std::size_t at;
  bool beforeSlash;
};

// The pieces of a start tag as HTML reads them, each found from an index into the token.
class StartTagReader {
 public:
  explicit StartTagReader(std::string_view tok)
      : tok_(tok), n_(tok.size()), lastClose_(tok.rfind("}}")) {}

  // The index after the tag name.
  std::size_t NameEnd() const {
    std::size_t i = 1;
    while (i < n_ && !endsName(tok_[i])) i = step(i);
    return i;
  }

  // The index of the next attribute or of the tag's end: past blanks and stray "/".
  std::size_t SkipSeparators(std::size_t i) const {
    while (i < n_ && (isBlank(tok_[i]) || tok_[i] == '/')) ++i;
    return i;
  }

  // The attribute whose name begins at i.
  AttrSpan Attribute(std::size_t i) const {
    AttrSpan a{};
    a.nameBegin = i;
    i = step(i);  // a name may begin with "="
    while (i < n_ && !endsName(tok_[i]) && tok_[i] != '=') i = step(i);
    a.nameEnd = i;
    const std::string_view name = tok_.substr(a.nameBegin, a.nameEnd - a.nameBegin);
    a.blocks = name.find("{{") != kNpos || name.find("<?") != kNpos;
    const std::size_t eq = skipBlanks(i);
    if (eq < n_ && tok_[eq] == '=') {
      a.hasValue = true;
      readValue(a, skipBlanks(eq + 1));
    } else {
      a.valueBegin = a.valueEnd = a.end = i;
      a.closed = true;
    }
    return a;
  }

 private:
  static bool endsName(char c) { return isBlank(c) || c == '/' || c == '>'; }

  std::size_t skipBlanks(std::size_t k) const {
    while (k < n_ && isBlank(tok_[k])) ++k;
    return k;
  }

  // The index after the byte, template action or "<? ?>" block at k.
  std::size_t step(std::size_t k) const {
    const std::size_t e = blockEnd(tok_, k, lastClose_);
    return e != k ? e : k + 1;
  }

  // The value that begins at k: double-quoted, single-quoted or unquoted.
  void readValue(AttrSpan& a, std::size_t k) const {
    if (k < n_ && (tok_[k] == '"' || tok_[k] == '\'')) {
      a.quote = tok_[k];
      a.valueBegin = ++k;
      while (k < n_ && tok_[k] != a.quote) k = step(k);
      a.valueEnd = std::min(k, n_);
      a.closed = k < n_;
      a.end = a.closed ? k + 1 : n_;
    } else {
      a.valueBegin = k;
      while (k < n_ && !isBlank(tok_[k]) && tok_[k] != '>') k = step(k);
      a.valueEnd = a.end = std::min(k, n_);
      a.closed = true;
    }
  }

  std::string_view tok_;
  std::size_t n_;
  std::size_t lastClose_;  // where the token's last "}}" starts (see blockEnd)
};

// Reads a start tag as HTML does: blank-separated attributes, values double-quoted,
// single-quoted or unquoted, blanks around "=", a "/" before ">" not part of any attribute.
// on(span) returns true to stop; then the result's `at` is npos.
template <class OnAttr>
TagEnd scanStartTag(std::string_view tok, OnAttr&& on) {
  const std::size_t n = tok.size();
  const StartTagReader reader(tok);
  const std::size_t nameEnd = reader.NameEnd();
  for (std::size_t i = nameEnd;;) {
    i = reader.SkipSeparators(i);
    if (i >= n) return {n, false};
    if (tok[i] == '>') return {tok[i - 1] == '/' ? i - 1 : i, tok[i - 1] == '/'};
    const AttrSpan a = reader.Attribute(i);
    i = a.end;
    if (on(a)) return {kNpos, false};
    if (!a.closed) return {nameEnd, false};
    // A ">" right after an unquoted value ends the tag; a "/" before it belongs to the value.
    if (a.hasValue && a.quote == 0 && i < n && tok[i] == '>') return {i, false};
  }
}

// Whether an attribute's name is str: names are read case-blind, as HTML reads them.
bool nameIs(std::string_view tok, const AttrSpan& a, std::string_view str) {
  if (a.nameEnd - a.nameBegin != str.size()) return false;
  for (std::size_t k = 0; k < str.size(); ++k) {
    const char c = tok[a.nameBegin + k];
    if ((a.blocks ? c : utils::ToLower(c)) != str[k]) return false;
  }
  return true;
}

// The first attribute named str (later ones of the same name are ignored, as HTML does).
bool findAttr(std::string_view tok, std::string_view str, AttrSpan& found, TagEnd* end = nullptr) {
  bool hit = false;
  TagEnd e = scanStartTag(tok, [&](const AttrSpan& a) {
    if (!nameIs(tok, a, str)) return false;
    found = a;
    hit = true;
    return true;
  });
  if (end != nullptr) *end = e;
  return hit;
}

std::string_view valueOf(std::string_view tok, const AttrSpan& a) {
  return tok.substr(a.valueBegin, a.valueEnd - a.valueBegin);
}

// A value written so that HTML reads it back as it stands: in the quote it had when that quote
// is not in it, else in the other one; with both in it, double quotes become "&quot;".
std::string quotedValue(std::string_view val, char had) {
  const bool dq = val.find('"') != kNpos;
  const bool sq = val.find('\'') != kNpos;
  char q = had == '\'' && !sq ? '\'' : '"';
  if (q == '"' && dq && !sq) q = '\'';
  std::string out(1, q);
  if (q == '"' && dq) {
    for (char c : val) {
      if (c == '"') out += "&quot;";
      else out += c;
    }
  } else {
    out += val;
  }
  out += q;
  return out;
}

bool unquotedSafe(std::string_view val) {
  if (val.empty()) return false;
  for (char c : val) {
    if (isBlank(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`')
      return false;
  }
  return true;
}

// The token with a's value replaced by val, the rest of the tag byte for byte.
std::string withValue(std::string_view tok, const AttrSpan& a, std::string_view val) {
  std::string out;
  out.reserve(tok.size() + val.size() + 8);
  if (!a.hasValue) {
    if (val.empty()) return std::string(tok);
    out.append(tok.substr(0, a.nameEnd));
    out += '=';
    out += quotedValue(val, '"');
    out.append(tok.substr(a.nameEnd));
    return out;
  }
  if (a.quote == 0) {
    out.append(tok.substr(0, a.valueBegin));
    if (unquotedSafe(val)) out += val;
    else out += quotedValue(val, '"');
    out.append(tok.substr(a.valueEnd));
    return out;
  }
  out.append(tok.substr(0, a.valueBegin - 1));
  out += quotedValue(val, a.quote);
  out.append(tok.substr(a.end));
  return out;
}

// The token with a new attribute name="val" (bare for an empty val) inserted at end.
std::string withNewAttr(std::string_view tok, TagEnd end, std::string_view name,
                        std::string_view val) {
  const bool blankBefore = end.at > 0 && isBlank(tok[end.at - 1]);
  std::string out;
  out.reserve(tok.size() + name.size() + val.size() + 5);
  out.append(tok.substr(0, end.at));
  if (!blankBefore) out += ' ';
  out += name;
  if (!val.empty()) {
    out += '=';
    out += quotedValue(val, '"');
  }
  // Before "/" with a blank before it (<img a="b" />), and right after the tag name, a blank
  // separates it from what follows.
  if (end.at < tok.size() && !isBlank(tok[end.at]) && tok[end.at] != '>' &&
      (!end.beforeSlash || blankBefore))
    out += ' ';
  out.append(tok.substr(end.at));
  return out;
}

std::vector<std::string> splitBlanks(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= s.size(); ++k) {
    if (k == s.size() || isBlank(s[k])) {
      parts.emplace_back(s.substr(from, k - from));
      from = k + 1;
    }
  }
  return parts;
}

bool holds(const Node* parent, const Node* child) {
  return parent != nullptr && std::find(parent->Children.begin(), parent->Children.end(), child) !=
                                  parent->Children.end();
}

void eraseFirst(std::vector<Node*>& nodes, const Node* node) {
  auto it = std::find(nodes.begin(), nodes.end(), node);
  if (it != nodes.end()) nodes.erase(it);
}

}  // namespace

std::string Node::TagName() const { return std::string(getTagName(token)); }

std::string Node::InnerHTML() const {
  // Measure first: one allocation for the whole text.
  std::size_t size = 0;
  preorder(this, [&](const Node* n) {
    size += n->token.size();
    return false;
  });
  std::string out;
  out.reserve(size);
  preorder(this, [&](const Node* n) {
    out += n->token;
    return false;
  });
  return out;
}

std::string Node::OuterHTML() {
  Node* close = getCloseNode(this);
  std::string out = token;
  out += InnerHTML();
  out += close->token;
  return out;
}

void Node::SetInnerHTML(std::string_view str) {
  // str may be a view into markup this node is about to drop; read it before anything changes.
  std::string markup(str);
  Children.clear();
  appendHTML(arenaOf(this), this, markup);
}

void Node::SetOuterHTML(std::string_view str) {
  std::string markup(str);
  Node* close = getCloseNode(this);
  close->token.clear();
  token = std::move(markup);
  Children.clear();
  // A node its parent no longer holds has no place to be re-read in; it keeps the new markup
  // as its own token.
  if (!holds(Parent, this)) return;
  Node* parent = Parent;
  std::string whole = parent->InnerHTML();
  parent->Children.clear();
  appendHTML(arenaOf(parent), parent, whole);
}

Node* Node::QuerySelector(std::string_view str) {
  const Node* found = nullptr;
  preorder(this, [&](const Node* n) {
    if (!matchSelector(n, str)) return false;
    found = n;
    return true;
  });
  if (found != nullptr) return const_cast<Node*>(found);
  return arenaOf(this).NewNode();
}

std::vector<Node*> Node::QuerySelectorAll(std::string_view str) {
  std::vector<Node*> found;
  const bool all = str == "*";
  preorder(this, [&](const Node* n) {
    if (isElement(n->token)) {
      if (getTagName(n->token) == str) found.push_back(const_cast<Node*>(n));
      if (all) found.push_back(const_cast<Node*>(n));
    }
    return false;
  });
  return found;
}

namespace {

// Whether map already holds name; a name that it does not hold goes into seen. A set past a few
// names, so that a long run of text after a stray "<" cannot make reading slow.
bool alreadyNamed(const AttributeMap& map, std::unordered_set<std::string>& seen,
                  const std::string& name) {
  if (map.size() < 16)
    return std::any_of(map.begin(), map.end(),
                       [&](const auto& entry) { return entry.first == name; });
  if (seen.empty()) {
    for (const auto& entry : map) seen.insert(entry.first);
  }
  return !seen.insert(name).second;
}

}  // namespace

AttributeMap Node::AttributeList() const {
  AttributeMap map;
  if (!isElement(token)) return map;
  std::unordered_set<std::string> seen;
  scanStartTag(token, [&](const AttrSpan& a) {
    std::string name = token.substr(a.nameBegin, a.nameEnd - a.nameBegin);
    if (!a.blocks) {
      for (char& c : name) c = utils::ToLower(c);
    }
    // A repeated name: the first one counts.
    if (!alreadyNamed(map, seen, name))
      map.emplace_back(std::move(name), std::string(valueOf(token, a)));
    return false;
  });
  return map;
}

std::string Node::GetAttribute(std::string_view str) const {
  AttrSpan a;
  if (!isElement(token) || !findAttr(token, str, a)) return {};
  return std::string(valueOf(token, a));
}

bool Node::HasAttribute(std::string_view str) const {
  AttrSpan a;
  return isElement(token) && findAttr(token, str, a);
}

void Node::SetAttribute(std::string_view attr, std::string_view val) {
  if (!isElement(token)) return;
  AttrSpan a;
  TagEnd end{};
  if (!findAttr(token, attr, a, &end)) {
    token = withNewAttr(token, end, attr, val);
  } else if (a.closed) {
    // A value whose end a ">" split off into the next token cannot be replaced here.
    token = withValue(token, a, val);
  }
}

void Node::RemoveAttribute(std::string_view attr) {
  if (!isElement(token)) return;
  // Every attribute of the name goes: a later one would otherwise take the first one's place.
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  scanStartTag(token, [&](const AttrSpan& a) {
    if (nameIs(token, a, attr) && a.closed) {
      std::size_t from = a.nameBegin;
      while (from > 0 && isBlank(token[from - 1])) --from;
      cuts.emplace_back(from, a.end);
    }
    return false;
  });
  for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut)
    token.erase(cut->first, cut->second - cut->first);
}

std::vector<std::string> Node::ClassList() const { return splitBlanks(GetAttribute("class")); }

void Node::ClassListAdd(std::string_view classStr) {
  if (!isElement(token)) return;
  AttrSpan a;
  TagEnd end{};
  if (!findAttr(token, "class", a, &end)) {
    token = withNewAttr(token, end, "class", classStr);
    return;
  }
  std::string_view old = valueOf(token, a);
  std::string added;
  added.reserve(classStr.size() + 1);
  if (!a.closed) {
    // The rest of the value lies beyond this token: the class goes in front of it.
    added.append(classStr).push_back(' ');
    token.insert(a.valueBegin, added);
    return;
  }
  if (!old.empty() && !isBlank(old.back())) added.push_back(' ');
  added.append(classStr);
  if (a.quote != 0 && classStr.find(a.quote) == kNpos) {
    token.insert(a.valueEnd, added);
    return;
  }
  token = withValue(token, a, std::string(old) + added);
}

void Node::ClassListRemove(std::string_view classStr) {
  if (!isElement(token)) return;
  AttrSpan a;
  if (!findAttr(token, "class", a) || !a.closed) return;
  std::vector<std::string> classes = splitBlanks(valueOf(token, a));
  if (std::find(classes.begin(), classes.end(), classStr) == classes.end()) return;
  std::erase(classes, classStr);
  std::erase(classes, std::string());
  std::string value;
  for (const std::string& c : classes) {
    if (!value.empty()) value += ' ';
    value += c;
  }
  if (value.empty()) RemoveAttribute("class");
  else token = withValue(token, a, value);
}

void Node::Remove() {
  Node* close = getCloseNode(this);
  if (Parent == nullptr) return;
  eraseFirst(Parent->Children, close);
  eraseFirst(Parent->Children, this);
}

}  // namespace gen::domquery
