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
  for (const auto& outer : chain) {
    if (outer != key) continue;
    std::string names;
    for (const auto& step : chain) names += step + " -> ";
    utils::Error err("template includes itself: " + names + key);
    utils::Write("ERROR: " + err.text());
    return {{}, err, true};
  }

  // A block inside another one of the page travels with it, as part of its content.
  std::vector<Node*> blocks;
  for (Node* block : layoutTag->QuerySelectorAll("block"))
    if (!insideBlock(block, layoutTag)) blocks.push_back(block);

  chain.push_back(key);
  Expansion inner = expand(file.value, chain);
  chain.pop_back();
  if (inner.loops) return inner;
  // A layout whose own layout is missing still wraps the page, with nothing in its place.
  if (inner.err) utils::Write("ERROR: " + inner.err.text() + "\n");

  auto layoutDoc = domquery::LoadHTML(inner.text);
  std::vector<Node*> layoutFileBlocks = layoutDoc->Root()->QuerySelectorAll("block");
  for (Node* block : blocks) {
    std::string id = block->GetAttribute("id");
    std::string content = block->InnerHTML();
    for (Node* target : layoutFileBlocks)
      if (target->GetAttribute("id") == id && !holdsBlock(target, id))
        target->SetInnerHTML(content);
  }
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
