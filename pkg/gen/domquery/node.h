#pragma once
// One token of a document with its place in the tree, and the queries and edits on it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gen::domquery {

class Document;

// Attributes in the order they stand in the start tag (a repeated name keeps its later place and
// value); rewritten start tags print them in this order, a new attribute last.
using AttributeMap = std::vector<std::pair<std::string, std::string>>;

struct Node {
  std::string token;
  std::vector<Node*> Children;
  Node* Parent = nullptr;
  Document* doc = nullptr;  // the arena this node lives in

  std::string TagName() const;
  std::string InnerHTML() const;
  std::string OuterHTML();
  void SetInnerHTML(std::string_view str);
  void SetOuterHTML(std::string_view str);
  // First matching node below this one, or a new empty node of the same document (never null).
  Node* QuerySelector(std::string_view str);
  std::vector<Node*> QuerySelectorAll(std::string_view str);
  AttributeMap AttributeList() const;
  std::string GetAttribute(std::string_view str) const;
  bool HasAttribute(std::string_view str) const;
  void SetAttribute(std::string_view attr, std::string_view val);
  void RemoveAttribute(std::string_view attr);
  std::vector<std::string> ClassList() const;
  void ClassListAdd(std::string_view classStr);
  void ClassListRemove(std::string_view classStr);
  void Remove();
};

}  // namespace gen::domquery
