#pragma once
// Markup steps of the component pass: the class name on every element, the style sheet taken out.
#include <string>
#include <string_view>

#include "gen/domquery/node.h"

namespace gen {

// htmlStr with className added to the class list of every element whose name is not excluded.
std::string AddClassAttr(const std::string& htmlStr, std::string_view className);
// Whether elements named tagName stay without the component class (compared byte for byte).
bool isExcludedTag(std::string_view tagName);
// Removes the first <style> element from htmlStr and returns its content; when that content is
// empty, returns empty text and leaves htmlStr alone.
std::string ExtractCSS(std::string& htmlStr);

// The same two steps on a document already read, for the component pass. AddClassAttrToTree
// tells whether reading the printed document again would give the same tokens: true when each
// start tag it rewrote, before and after, is "<" ... ">" with no other "<" or ">" and does not
// end in "?>". ExtractCSSFromTree, given asReadAgain, sets it when the tree afterwards is what
// reading the printed text would give, as far as any later step can tell; otherwise the caller
// reads the text again.
bool AddClassAttrToTree(domquery::Node* root, std::string_view className);
std::string ExtractCSSFromTree(domquery::Node* root, bool* asReadAgain = nullptr);

// Whether the document read from text prints as text again, byte for byte: the reader changes
// only the byte after "</style" or "</script" (to ">"), so this holds when each of those is
// followed by ">" or ends the text.
bool printsBack(std::string_view text);

}  // namespace gen
