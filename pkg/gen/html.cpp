#include "gen/html.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gen/domquery/htmlquery.h"

namespace gen {

bool isExcludedTag(std::string_view tagName) {
  static constexpr std::array<std::string_view, 11> kExcluded = {
      "html",  "head", "style", "script", "link", "meta",
      "title", "slot", "block", "layout", "part"};
  for (std::string_view name : kExcluded)
    if (tagName == name) return true;
  return false;
}

namespace {

// A start tag that the reader splits off exactly as it stands wherever it is read.
bool plainTag(std::string_view tok) {
  return tok.size() >= 2 && tok.front() == '<' && tok.back() == '>' &&
         tok.find('<', 1) == std::string_view::npos && tok.find('>') == tok.size() - 1 &&
         tok[tok.size() - 2] != '?';
}

}  // namespace

bool AddClassAttrToTree(domquery::Node* root, std::string_view className) {
  bool readsBack = true;
  for (domquery::Node* tag : root->QuerySelectorAll("*")) {
    if (isExcludedTag(tag->TagName())) continue;
    readsBack = readsBack && plainTag(tag->token);
    tag->ClassListAdd(className);
    readsBack = readsBack && plainTag(tag->token);
  }
  return readsBack;
}

std::string ExtractCSSFromTree(domquery::Node* root, bool* asReadAgain) {
  domquery::Node* styleTag = root->QuerySelector("style");
  std::string css = styleTag->InnerHTML();
  if (asReadAgain != nullptr) *asReadAgain = true;
  if (css.empty()) return css;
  if (asReadAgain != nullptr && styleTag->Parent == root) {
    // At the top level, where the token before the element ends with ">" or holds no "<" (empty
    // or plain text), reading the text without the element splits it at the same places as
    // before, except that text on both sides may join into one text node, which no later step
    // can tell: the element can just go.
    const auto& top = root->Children;
    auto at = std::find(top.begin(), top.end(), styleTag);
    const domquery::Node* before = at == top.begin() ? nullptr : *(at - 1);
    if (before == nullptr || before->token.find('<') == std::string::npos ||
        before->token.back() == '>') {
      styleTag->Remove();
      return css;
    }
  }
  // The replacement reads the parent's markup again; only for the top level is that the whole
  // document.
  if (asReadAgain != nullptr) *asReadAgain = styleTag->Parent == root;
  styleTag->SetOuterHTML("");
  return css;
}

std::string AddClassAttr(const std::string& htmlStr, std::string_view className) {
  auto dom = domquery::LoadHTML(htmlStr);
  AddClassAttrToTree(dom->Root(), className);
  return dom->Root()->InnerHTML();
}

std::string ExtractCSS(std::string& htmlStr) {
  auto document = domquery::LoadHTML(htmlStr);
  std::string css = ExtractCSSFromTree(document->Root());
  if (!css.empty()) htmlStr = document->Root()->InnerHTML();
  return css;
}

bool printsBack(std::string_view text) {
  const char* end = text.data() + text.size();
  for (std::string_view marker : {std::string_view("</style"), std::string_view("</script")}) {
    // memmem rather than find: markup has a "<" every few bytes, and find stops at each one.
    for (const char* p = text.data();;) {
      auto* hit = static_cast<const char*>(
          ::memmem(p, static_cast<size_t>(end - p), marker.data(), marker.size()));
      if (hit == nullptr) break;
      const char* next = hit + marker.size();
      if (next < end && *next != '>') return false;
      p = next;
    }
  }
  return true;
}

}  // namespace gen
