#pragma once
// Markup document model: a forgiving tokenizer into a flat token list and the tree built from it.
// A Document owns every node made for it (tree, detached and empty result nodes) in an arena;
// a node stays readable as long as its document lives.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gen/domquery/node.h"

namespace gen::domquery {

class Document {
 public:
  Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The root: empty token, no parent; its children are the top-level tokens.
  Node* Root() const { return root_; }
  // A new node in this document's arena, in no tree.
  Node* NewNode(std::string token = {});

 private:
  std::deque<Node> nodes_;
  Node* root_;
};

// Reads text into a new document: buildTree(getTokenList(htmlStr)).
std::unique_ptr<Document> LoadHTML(std::string_view htmlStr);

// The steps of LoadHTML and the token tests, for the node operations and the tests.
std::vector<std::string> getTokenList(std::string_view htmlStr);
// Builds the tree of tokList under a new root node of doc and returns that root.
Node* buildTree(Document& doc, std::vector<std::string> tokList);
// "open", "close", "selfclosing", "comment" or "text".
std::string_view getTokType(std::string_view tok);
std::string_view getTagName(std::string_view tok);
bool isSelfClosing(std::string_view tok);
// The node that closes node; prints "Parse Error: Unclosed tag in <token>" for a last child.
Node* getCloseNode(Node* node);
bool matchSelector(const Node* node, std::string_view sel);

}  // namespace gen::domquery
