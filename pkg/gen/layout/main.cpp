#include <algorithm>
#include <filesystem>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "gen/layout/layout.h"
#include "utils/console.h"
#include "utils/files.h"
#include "utils/twin.h"

namespace gen::layout {
namespace {

using domquery::Node;

struct Expansion {
  std::string text;
  utils::Error err;
  // The error is a layout that names itself: it fails the whole file, at every depth.
  bool loops = false;
};

// Whether a <block> stands between node and top.
bool insideBlock(const Node* node, const Node* top) {
  for (const Node* p = node->Parent; p && p != top; p = p->Parent)
    if (p->TagName() == "block") return true;
  return false;
}

// Whether block holds a block with this id: an intermediate layout that wraps the page's block
// in markup of its own (<block id="c"><main><block id="c"></block></main></block>) is filled
// at the inner one, so that the markup stays.
bool holdsBlock(Node* block, const std::string& id) {
  for (Node* inner : block->QuerySelectorAll("block"))
    if (inner->GetAttribute("id") == id) return true;
  return false;
}

// The chain "a -> b -> a" when key is one of the templates being expanded; else empty.
std::string loopThrough(const std::vector<std::string>& chain, const std::string& key) {
  if (std::find(chain.begin(), chain.end(), key) == chain.end()) return {};
  std::string names;
  for (const auto& step : chain) names += step + " -> ";
  return names + key;
}

// The page's blocks in layoutTag. A block inside another one travels with it, as part of its
// content.
std::vector<Node*> pageBlocks(Node* layoutTag) {
  std::vector<Node*> blocks;
  for (Node* block : layoutTag->QuerySelectorAll("block"))
    if (!insideBlock(block, layoutTag)) blocks.push_back(block);
  return blocks;
}

// Each layout block below layoutRoot gets the content of every page block with its id, the
// later one last.
void fillBlocks(const std::vector<Node*>& blocks, Node* layoutRoot) {
  std::vector<Node*> layoutFileBlocks = layoutRoot->QuerySelectorAll("block");
  for (Node* block : blocks) {
    std::string id = block->GetAttribute("id");
    std::string content = block->InnerHTML();
    for (Node* target : layoutFileBlocks)
      if (target->GetAttribute("id") == id && !holdsBlock(target, id))
        target->SetInnerHTML(content);
  }
}

// Layouts nest by recursion, so the templates being expanded are exactly `chain` (one spelling
// per file), and a layout that names one of them would expand without end.
Expansion expand(const std::string& htmlStr, std::vector<std::string>& chain) {
  auto doc = domquery::LoadHTML(htmlStr);
  Node* layoutTag = doc->Root()->QuerySelector("layout");
  if (layoutTag->TagName().empty()) return {doc->Root()->OuterHTML(), {}};

  std::string ref = utils::ReferencedTemplate(layoutTag->GetAttribute("src"));
  auto file = utils::ReadFile(ref);
  if (file.err) {
    utils::Write("ERROR: " + file.err.text());
    return {{}, file.err};
  }
  std::string key = std::filesystem::path(ref).lexically_normal().string();
  if (std::string loop = loopThrough(chain, key); !loop.empty()) {
    utils::Error err("template includes itself: " + loop);
    utils::Write("ERROR: " + err.text());
    return {{}, err, true};
  }

  std::vector<Node*> blocks = pageBlocks(layoutTag);
  chain.push_back(key);
  Expansion inner = expand(file.value, chain);
  chain.pop_back();
  if (inner.loops) return inner;
  // A layout whose own layout is missing still wraps the page, with nothing in its place.
  if (inner.err) utils::Write("ERROR: " + inner.err.text() + "\n");

  auto layoutDoc = domquery::LoadHTML(inner.text);
  fillBlocks(blocks, layoutDoc->Root());
  layoutTag->SetOuterHTML(layoutDoc->Root()->InnerHTML());
  return {doc->Root()->InnerHTML(), {}};
}

}  // namespace

utils::Result<std::string> ProcessHTML(const std::string& htmlStr, const std::string& path) {
  std::vector<std::string> chain;
  if (!path.empty()) chain.push_back(std::filesystem::path(path).lexically_normal().string());
  Expansion result = expand(htmlStr, chain);
  return {std::move(result.text), std::move(result.err)};
}

}  // namespace gen::layout
