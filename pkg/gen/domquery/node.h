#pragma once
// One token of a document with its place in the tree, and the queries and edits on it.
//
// Ownership: every Node lives in the arena of a Document (htmlquery.h) and is never freed on its
// own. A Node* stays valid, in the tree or detached, until its document is destroyed; an edit that
// takes nodes out of the tree (Remove, SetInnerHTML, SetOuterHTML) detaches them and leaves them
// readable. Nodes made by an edit or a query live in the same arena (a node made outside any
// document, with a null doc, uses a per-thread arena instead). Nothing is locked: one thread at a
// time uses a document.
//
// The tree: a depth-first walk of the root (each child's token, then that child's walk) gives
// the tokens in document order; an end tag is the sibling right after the element it closes;
// every node in the tree is held by its Parent's Children. Attributes, classes and a node's kind
// are not stored: each call reads them afresh from the start tag's bytes, as HTML reads a start
// tag (blank-separated attributes, double-quoted, single-quoted or unquoted values, names
// compared without case; a template action "{{ }}" or a "<? ?>" block is one unit inside a tag).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gen::domquery {

class Document;

// Attributes in the order they stand in the start tag, names in lower case (a name holding a
// template action keeps its case); of a repeated name only the first place and value count.
using AttributeMap = std::vector<std::pair<std::string, std::string>>;

struct Node {
  // The exact bytes of one token; empty for the root.
  std::string token;
  // In document order. The tree builder fills them for the root and the start tags.
  std::vector<Node*> Children;
  // The node whose Children hold this one: null for the root and the empty nodes that queries
  // and edits make.
  Node* Parent = nullptr;
  Document* doc = nullptr;  // the arena this node lives in

  // The token's bytes from its second up to the first space or ">" (or its end), whatever the
  // node's kind: "p" for <p class=x>, "/p" for </p>, "br/" for <br/>; empty for a token of fewer
  // than two bytes. Callers test a query's result with it: an empty result has the empty name.
  std::string TagName() const;

  // The tokens of every node below this one, in document order; the node's own token and its
  // end tag (a sibling) are not included. For the root this is the whole document, the text it
  // was read from. Does not change the tree.
  std::string InnerHTML() const;

  // The token, InnerHTML() and the token of the end tag that follows the node. For a node that
  // is not a start tag, or one its parent no longer holds, there is no end tag. For a start tag
  // that is its parent's last child (an unclosed element), prints
  // "Parse Error: Unclosed tag in <token>" and its own token stands in for the end tag.
  std::string OuterHTML();

  // Replaces the node's children by the nodes read from str, each with this node as its parent.
  // The node's token and its end tag stay; the former children are detached. str may be a view
  // into this document's markup.
  void SetInnerHTML(std::string_view str);

  // Replaces the node, its content and its end tag by the markup str, read again together with
  // the rest of the parent's markup: afterwards every child of the parent is a new node, and the
  // node and all its former siblings are detached (query the document again). An empty str
  // deletes the element; for an unclosed element everything after it in its parent goes too (with
  // the diagnostic line of OuterHTML). A node without a parent, or one its parent no longer
  // holds, only takes str as its token.
  void SetOuterHTML(std::string_view str);

  // The first node below this one, in document order, that matchSelector accepts for str (a tag
  // name, "#id" or ".class", compared with case); the node itself is not tested. On a miss, a new
  // empty node of the same arena with no parent (never null).
  Node* QuerySelector(std::string_view str);

  // Every start or void tag below this one whose tag name is str, or every one for "*", in
  // document order, each before the elements inside it; never the node itself. A start tag named
  // "*" is listed twice for "*". Empty when nothing matches.
  std::vector<Node*> QuerySelectorAll(std::string_view str);

  // The attributes of the start tag; empty for a node that is no start or void tag.
  AttributeMap AttributeList() const;

  // The value of the first attribute named str (str in lower case), or the empty text when there
  // is none or it has no value; HasAttribute tells the two apart. Empty for a node that is no
  // start or void tag.
  std::string GetAttribute(std::string_view str) const;
  bool HasAttribute(std::string_view str) const;

  // Gives the first attribute named attr the value val; a new attribute goes last, before the
  // tag's ">" or "/>", or right after the tag name when the tag does not close within its token
  // (bare for an empty val). Only the value's bytes change: the rest of the tag stays byte for
  // byte, and the value is quoted so that HTML reads it back as val. A value whose closing quote a
  // ">" split off into a later token is left alone. No-op on a node that is no start or void tag.
  void SetAttribute(std::string_view attr, std::string_view val);

  // Removes every attribute named attr whose value ends in this token, with the blanks before
  // it; the rest of the tag stays byte for byte. No-op when there is none or the node is no start
  // or void tag.
  void RemoveAttribute(std::string_view attr);

  // The class attribute's value split at every blank, in order: empty entries where blanks meet,
  // and one empty entry for a missing or empty attribute.
  std::vector<std::string> ClassList() const;

  // Appends classStr to the class attribute, after one space unless the value is empty or ends in
  // a blank, or adds class="classStr" when there is none. A present class is written again.
  // When the value runs on past this token, classStr and a space go in front of it instead. No-op
  // on a node that is no start or void tag.
  void ClassListAdd(std::string_view classStr);

  // Removes every entry equal to classStr; the classes left are written with single spaces, and
  // an empty class attribute is removed. No-op when the class is absent, the value runs on past
  // this token, or the node is no start or void tag.
  void ClassListRemove(std::string_view classStr);

  // Takes the node out of its parent's children, together with its end tag; the node keeps its
  // children and is detached, nothing is read again. For an unclosed element, everything after it
  // in its parent goes too (with the diagnostic line of OuterHTML). No-op without a parent.
  void Remove();
};

}  // namespace gen::domquery
