#include "gen/html.h"

#include <array>

#include "gen/domquery/htmlquery.h"

namespace gen {

bool isExcludedTag(std::string_view tagName) {
  static constexpr std::array<std::string_view, 11> excluded = {
      "html", "head", "style", "script", "link", "meta", "title", "slot", "block", "layout", "part"};
  for (std::string_view name : excluded)
    if (tagName == name) return true;
  return false;
}

void addClassAttr(domquery::Node* root, std::string_view className) {
  for (domquery::Node* tag : root->QuerySelectorAll("*"))
    if (!isExcludedTag(tag->TagName())) tag->ClassListAdd(className);
}

std::string extractCSS(domquery::Node* root) {
  domquery::Node* styleTag = root->QuerySelector("style");
  std::string css = styleTag->InnerHTML();
  if (!css.empty()) styleTag->SetOuterHTML("");
  return css;
}

std::string AddClassAttr(const std::string& htmlStr, std::string_view className) {
  auto dom = domquery::LoadHTML(htmlStr);
  addClassAttr(dom->Root(), className);
  return dom->Root()->InnerHTML();
}

std::string ExtractCSS(std::string& htmlStr) {
  auto document = domquery::LoadHTML(htmlStr);
  std::string css = extractCSS(document->Root());
  if (!css.empty()) htmlStr = document->Root()->InnerHTML();
  return css;
}

bool printsBack(std::string_view text) {
  for (std::string_view end : {std::string_view("</style"), std::string_view("</script")}) {
    for (size_t at = text.find(end); at != std::string_view::npos; at = text.find(end, at + 1)) {
      size_t next = at + end.size();
      if (next < text.size() && text[next] != '>') return false;
    }
  }
  return true;
}

}  // namespace gen
