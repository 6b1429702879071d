#pragma once
// Markup document model: a forgiving tokenizer into a flat token list and the tree built from it.
// A Document owns every node made for it (tree, detached and empty result nodes) in an arena;
// a node stays readable as long as its document lives.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gen/domquery/node.h"

namespace gen::domquery {

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The root: empty token, no parent; its children are the top-level tokens.
  Node* Root() const { return root_; }
  // A new node in this document's arena, in no tree.
  Node* NewNode(std::string token = {}) {
    Node* node = allocate();
    node->token = std::move(token);
    return node;
  }
  // How many nodes the arena holds (tree, detached and empty ones alike).
  std::size_t NodeCount() const { return count_; }

 private:
  Node* allocate() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) addBlock();
    Block& block = blocks_.back();
    Node* node = new (block.nodes + block.used) Node();
    ++block.used;
    ++count_;
    node->doc = this;
    return node;
  }
  void addBlock();

  // Nodes never move: blocks are only ever added, and freed with the document.
  struct Block {
    Node* nodes;
    std::size_t used;
    std::size_t capacity;
  };
  std::vector<Block> blocks_;
  std::size_t count_ = 0;
  Node* root_;
};

// Reads text into a new document: buildTree(getTokenList(htmlStr)).
std::unique_ptr<Document> LoadHTML(std::string_view htmlStr);

// The steps of LoadHTML and the token tests, for the node operations and the tests.
std::vector<std::string> getTokenList(std::string_view htmlStr);
// Builds the tree of tokList under a new root node of doc and returns that root.
Node* buildTree(Document& doc, const std::vector<std::string>& tokList);
// "open", "close", "selfclosing", "comment" or "text".
std::string_view getTokType(std::string_view tok);
// A view into tok.
std::string_view getTagName(std::string_view tok);
bool isSelfClosing(std::string_view tok);
// The node that closes node; prints "Parse Error: Unclosed tag in <token>" for a last child.
Node* getCloseNode(Node* node);
bool matchSelector(const Node* node, std::string_view sel);

// Where the template action that opens with "{{" at `at` ends: the index after its "}}", or npos
// when text holds no end for it. Strings inside the action, and a comment, may hold "}}".
std::size_t actionEnd(std::string_view text, std::size_t at);

// Reads htmlStr into doc's arena and appends its top-level nodes to container's children, as
// buildTree would place them under a root (an end tag at the top stays with container).
void appendHTML(Document& doc, Node* container, std::string_view htmlStr);
// The arena that node allocates in: its document, or a per-thread one for a node made outside
// any document.
Document& arenaOf(const Node* node);

}  // namespace gen::domquery
