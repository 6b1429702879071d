#pragma once
// Component style sheets: parsed at the braces only, selectors scoped to a component's class,
// and the collected rules of all components printed as one application style sheet.
// Entries that hold rules are media blocks ("@media") and group blocks (@supports, @container,
// @layer name, @scope, @document, @starting-style); only media blocks are merged and moved.
#include <string>
#include <string_view>
#include <vector>

namespace gen {

struct cssRule;
using cssRuleList = std::vector<cssRule>;

struct cssRule {
  std::string typeOf;    // "rule", "media", "group", or empty for the copy of a ":cascade" rule
  std::string selector;  // trimmed text before "{"; for a media or group block its condition
  std::string block;     // a plain rule's text between its outer braces, as cleaning left it
  cssRuleList ruleList;  // a media or group block's rules

  bool operator==(const cssRule&) const = default;
};

// Collapses each run of " \t\n\r\f" to one space, then deletes every /* ... */ comment;
// quoted strings are left as they stand.
void clean(std::string& css);
// The kind of the entry whose trimmed selector text is given: "media", "group" or "rule".
std::string_view kindOf(std::string_view selector);
// Cleans a copy of css and splits it at the braces of depth one; media and group bodies are
// parsed again.
cssRuleList toRuleList(std::string_view css);
// Rewrites the selectors for className; the extra copies of ":cascade" rules follow the list.
cssRuleList scopeSelectors(cssRuleList ruleList, std::string_view className);
// Removes the ":cascade" / ":global" markers and puts the marked entries first.
cssRuleList orderRules(cssRuleList ruleList);
// Plain rules in order, then one media block per distinct condition, in the order of each
// condition's last block.
cssRuleList mergeMediaRules(cssRuleList ruleList);
// selector{body} for each entry, nothing in between.
std::string rulesToCSSstr(const cssRuleList& ruleList);

// Trims Unicode white space (vertical tab included) at both ends of s.
std::string_view trimSpace(std::string_view s);

}  // namespace gen
