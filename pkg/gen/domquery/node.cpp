#include "gen/domquery/node.h"

#include <algorithm>
#include <unordered_set>

#include "gen/domquery/htmlquery.h"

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

std::string_view trimSpaces(std::string_view s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Keeps, of each repeated name, only its last entry: a repeated name takes the later place and
// value. Linear, so that a long run of text after a stray "<" cannot make attribute reading slow.
void keepLastOfEachName(AttributeMap& map) {
  if (map.size() < 2) return;
  std::vector<bool> keep(map.size(), true);
  bool dropped = false;
  if (map.size() <= 16) {
    // The usual tag: a few names, compared pairwise without building a set.
    for (std::size_t k = 0; k + 1 < map.size(); ++k) {
      for (std::size_t later = k + 1; later < map.size() && keep[k]; ++later) {
        if (map[later].first == map[k].first) keep[k] = false;
      }
      dropped = dropped || !keep[k];
    }
  } else {
    std::unordered_set<std::string_view> seen;
    for (std::size_t k = map.size(); k-- > 0;) {
      keep[k] = seen.insert(map[k].first).second;
      dropped = dropped || !keep[k];
    }
  }
  if (!dropped) return;
  AttributeMap kept;
  for (std::size_t k = 0; k < map.size(); ++k) {
    if (keep[k]) kept.push_back(std::move(map[k]));
  }
  map = std::move(kept);
}

AttributeMap parseAttributes(std::string_view token) {
  AttributeMap map;
  if (!isElement(token)) return map;
  // The token of an element starts with "<" and its tag name, so that is the first occurrence.
  std::string_view attrStr = token.substr(1 + getTagName(token).size());
  std::size_t b = attrStr.find_first_not_of("<> ");
  if (b == std::string_view::npos) return map;
  attrStr = attrStr.substr(b, attrStr.find_last_not_of("<> ") - b + 1);

  enum class State { key, qual, val } state = State::key;
  std::string tok;
  std::string strKey;
  for (std::size_t k = 0; k < attrStr.size(); ++k) {
    const char chr = attrStr[k];
    if (state == State::key && k + 1 == attrStr.size()) {
      tok += chr;
      strKey = trimSpaces(tok);
      map.emplace_back(strKey, std::string());
    } else if (state == State::key && chr == '=') {
      strKey = trimSpaces(tok);
      tok.clear();
      state = State::qual;
    } else if (state == State::key && chr == ' ') {
      std::string_view name = trimSpaces(tok);
      if (!name.empty()) map.emplace_back(name, std::string());
      strKey.clear();
      tok.clear();
    } else if (state == State::qual && chr == '"') {
      tok.clear();
      state = State::val;
    } else if (state == State::val && chr == '"') {
      map.emplace_back(strKey, trimSpaces(tok));
      tok.clear();
      state = State::key;
    } else {
      tok += chr;
    }
  }
  keepLastOfEachName(map);
  return map;
}

std::string startTag(std::string_view tagName, const AttributeMap& map) {
  std::string out = "<";
  out += tagName;
  out += ' ';
  for (std::size_t k = 0; k < map.size(); ++k) {
    if (k > 0) out += ' ';
    out += map[k].first;
    if (!map[k].second.empty()) {
      out += "=\"";
      out += map[k].second;
      out += '"';
    }
  }
  out += '>';
  return out;
}

std::vector<std::string> splitSpaces(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = s.find(' ', from);
    parts.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

std::string joinSpaces(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += ' ';
    out += parts[k];
  }
  return out;
}

bool holds(const Node* parent, const Node* child) {
  return parent != nullptr &&
         std::find(parent->Children.begin(), parent->Children.end(), child) != parent->Children.end();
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

AttributeMap Node::AttributeList() const { return parseAttributes(token); }

std::string Node::GetAttribute(std::string_view str) const {
  for (auto& [name, value] : AttributeList()) {
    if (name == str) return value;
  }
  return {};
}

bool Node::HasAttribute(std::string_view str) const {
  for (auto& [name, value] : AttributeList()) {
    if (name == str) return true;
  }
  return false;
}

void Node::SetAttribute(std::string_view attr, std::string_view val) {
  AttributeMap map = AttributeList();
  auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == attr; });
  if (it != map.end()) it->second = val;
  else map.emplace_back(attr, val);
  token = startTag(getTagName(token), map);
}

void Node::RemoveAttribute(std::string_view attr) {
  AttributeMap map = AttributeList();
  auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == attr; });
  if (it != map.end()) map.erase(it);
  token = startTag(getTagName(token), map);
}

std::vector<std::string> Node::ClassList() const { return splitSpaces(GetAttribute("class")); }

void Node::ClassListAdd(std::string_view classStr) {
  // One reading of the tag serves both the class list and the rewrite.
  AttributeMap map = AttributeList();
  auto it = std::find_if(map.begin(), map.end(), [](const auto& e) { return e.first == "class"; });
  std::vector<std::string> classes = splitSpaces(it != map.end() ? it->second : std::string());
  classes.emplace_back(classStr);
  std::string value(trimSpaces(joinSpaces(classes)));
  if (it != map.end()) it->second = std::move(value);
  else map.emplace_back("class", std::move(value));
  token = startTag(getTagName(token), map);
}

void Node::ClassListRemove(std::string_view classStr) {
  AttributeMap map = AttributeList();
  auto it = std::find_if(map.begin(), map.end(), [](const auto& e) { return e.first == "class"; });
  std::vector<std::string> classes = splitSpaces(it != map.end() ? it->second : std::string());
  std::erase(classes, classStr);
  std::string value(trimSpaces(joinSpaces(classes)));
  // Without a class attribute nothing is left, so "class" is only ever rewritten or dropped.
  if (it != map.end()) {
    if (value.empty()) map.erase(it);
    else it->second = std::move(value);
  }
  token = startTag(getTagName(token), map);
}

void Node::Remove() {
  Node* close = getCloseNode(this);
  if (Parent == nullptr) return;
  eraseFirst(Parent->Children, close);
  eraseFirst(Parent->Children, this);
}

}  // namespace gen::domquery
