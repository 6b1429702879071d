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

std::string AddClassAttr(const std::string& htmlStr, std::string_view className) {
  auto dom = domquery::LoadHTML(htmlStr);
  for (domquery::Node* tag : dom->Root()->QuerySelectorAll("*"))
    if (!isExcludedTag(tag->TagName())) tag->ClassListAdd(className);
  return dom->Root()->InnerHTML();
}

std::string ExtractCSS(std::string& htmlStr) {
  auto document = domquery::LoadHTML(htmlStr);
  domquery::Node* styleTag = document->Root()->QuerySelector("style");
  std::string css = styleTag->InnerHTML();
  if (css.empty()) return css;
  styleTag->SetOuterHTML("");
  htmlStr = document->Root()->InnerHTML();
  return css;
}

}  // namespace gen
