#pragma once
// Markup steps of the component pass: the class name on every element, the style sheet taken out.
#include <string>
#include <string_view>

namespace gen {

// htmlStr with className added to the class list of every element whose name is not excluded.
std::string AddClassAttr(const std::string& htmlStr, std::string_view className);
// Whether elements named tagName stay without the component class (compared byte for byte).
bool isExcludedTag(std::string_view tagName);
// Removes the first <style> element from htmlStr and returns its content; when that content is
// empty, returns empty text and leaves htmlStr alone.
std::string ExtractCSS(std::string& htmlStr);

}  // namespace gen
