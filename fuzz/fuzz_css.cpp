// Style-sheet parsing, scoping, merging, ordering and printing on arbitrary bytes: no crash, no
// hang, and the parser's skipping of whole blocks agrees with a plain byte-by-byte walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gen/css.h"

namespace {

// The parse as the rules state it, one byte at a time, media and group bodies parsed again from
// their collected text. Quadratic in the nesting depth, which is fine for fuzz-sized inputs.
gen::cssRuleList walk(std::string_view css) {
  std::string text(css);
  gen::clean(text);
  gen::cssRuleList out;
  int depth = 0;
  std::string sel, blk;
  for (char c : text) {
    if (c == '{' && depth == 0) {
      depth = 1;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == '}' && depth == 0) {
      std::string selector(gen::trimSpace(sel));
      if (std::string_view kind = gen::kindOf(selector); kind != "rule")
        out.push_back({std::string(kind), selector, "", walk(blk)});
      else out.push_back({"rule", selector, blk, {}});
      sel.clear();
      blk.clear();
      continue;
    }
    (depth == 0 ? sel : blk).push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view css(reinterpret_cast<const char*>(data), size);
  gen::cssRuleList list = gen::toRuleList(css);
  if (list != walk(css)) std::abort();
  list = gen::scopeSelectors(std::move(list), "AbCdEfGh");
  std::string once = gen::rulesToCSSstr(list);
  list = gen::orderRules(gen::mergeMediaRules(std::move(list)));
  std::string sheet = gen::rulesToCSSstr(list);
  // Merging and ordering move entries and drop marker texts; they never add bytes.
  if (sheet.size() > once.size()) std::abort();
  return 0;
}
