#include "gen/partial/partial.h"

#include <filesystem>
#include <unordered_set>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "utils/console.h"
#include "utils/files.h"
#include "utils/twin.h"

namespace gen::partial {
namespace {

using domquery::Node;

// One spelling per file for the loop check ("./app/a.gen.tpl" is "app/a.gen.tpl").
std::string templateKey(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

bool isInside(const Node* node, const Node* ancestor) {
  for (const Node* n = node; n; n = n->Parent)
    if (n == ancestor) return true;
  return false;
}

// The templates a partial pulls in when a <part> includes it: its <part> elements, except those
// in its first <slot>, which the including part's content replaces before they could expand.
std::vector<std::string> includedTemplates(const std::string& text) {
  auto doc = domquery::LoadHTML(text);
  const Node* slot = doc->Root()->QuerySelector("slot");
  std::vector<std::string> refs;
  for (const Node* part : doc->Root()->QuerySelectorAll("part"))
    if (slot->TagName().empty() || !isInside(part, slot))
      refs.push_back(templateKey(utils::ReferencedTemplate(part->GetAttribute("src"))));
  return refs;
}

// Expanding a <part> ends unless the templates it reaches, read from disk, refer back to one
// another or to the template being expanded. Walks that reference graph depth first. Files do
// not change while one template is expanded, so a template once seen to lead to no loop is not
// walked again: a partial used by many parts is read once, and a long chain costs one walk.
class LoopCheck {
 public:
  explicit LoopCheck(const std::string& path) {
    if (!path.empty()) stack_.push_back(templateKey(path));
  }

  // The chain "a -> b -> a" when including ref (whose text is given) never ends; else empty.
  std::string Check(const std::string& ref, const std::string& text) {
    std::string chain;
    visit(templateKey(ref), &text, chain);
    return chain;
  }

 private:
  bool visit(const std::string& key, const std::string* text, std::string& chain) {
    if (cleared_.count(key)) return false;
    for (size_t i = 0; i < stack_.size(); ++i) {
      if (stack_[i] != key) continue;
      for (const auto& step : stack_) chain += step + " -> ";
      chain += key;
      return true;
    }
    std::vector<std::string> refs;
    if (text) {
      refs = includedTemplates(*text);
    } else if (auto file = utils::ReadFile(key); !file.err) {
      refs = includedTemplates(file.value);
    }  // an unreadable template includes nothing; its expansion reports the read error
    stack_.push_back(key);
    for (const auto& ref : refs)
      if (visit(ref, nullptr, chain)) return true;
    stack_.pop_back();
    cleared_.insert(key);
    return false;
  }

  std::vector<std::string> stack_;
  std::unordered_set<std::string> cleared_;
};

}  // namespace

// Each round expands the first <part> and reads the whole result again. The rounds run as a loop
// rather than as nested calls, so that a page with thousands of parts needs no deep stack; a
// failure in round n prints "ERROR: <text>" n times, once for the failing round and once for each
// round it would have returned through.
utils::Result<std::string> ProcessHTML(const std::string& htmlStr, const std::string& path) {
  LoopCheck loops(path);
  std::string text = htmlStr;
  for (size_t round = 1;; ++round) {
    auto doc = domquery::LoadHTML(text);
    Node* partTag = doc->Root()->QuerySelector("part");
    if (partTag->TagName().empty()) return {doc->Root()->OuterHTML(), {}};

    std::string ref = utils::ReferencedTemplate(partTag->GetAttribute("src"));
    auto file = utils::ReadFile(ref);
    utils::Error err = file.err;
    if (!err) {
      if (std::string chain = loops.Check(ref, file.value); !chain.empty())
        err = utils::Error("template includes itself: " + chain);
    }
    if (err) {
      std::string printed;
      for (size_t i = 0; i < round; ++i) printed += "ERROR: " + err.text();
      utils::Write(printed);
      return {{}, err};
    }

    auto partDoc = domquery::LoadHTML(file.value);
    Node* slot = partDoc->Root()->QuerySelector("slot");
    if (!slot->TagName().empty()) slot->SetOuterHTML(partTag->InnerHTML());
    partTag->SetOuterHTML(partDoc->Root()->InnerHTML());
    text = doc->Root()->InnerHTML();
  }
}

}  // namespace gen::partial
