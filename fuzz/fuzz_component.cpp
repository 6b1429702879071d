// The component pass reads a template once and edits that one document; on arbitrary markup it
// must give what the three steps give when each reads the text the step before printed, and the
// script step what its plain form gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gen/domquery/htmlquery.h"
#include "gen/html.h"
#include "gen/main.h"

namespace {

std::string home, scratch;

// The script step as the rules state it, without the shortcuts of the real one (the files it
// would write are not needed here).
std::string plainProcessJs(const std::string& htmlStr, const std::string& className) {
  auto doc = gen::domquery::LoadHTML(htmlStr);
  std::string jsTag;
  int counter = 0;
  for (gen::domquery::Node* script : doc->Root()->QuerySelectorAll("script")) {
    std::string srcPath = "app/pub/gen/" + className + std::to_string(counter) + ".gen.js";
    if (!script->GetAttribute("inline").empty() || !script->GetAttribute("src").empty()) continue;
    if (gen::scriptKindOf(*script) == gen::ScriptKind::data) continue;
    jsTag += gen::scriptKindOf(*script) == gen::ScriptKind::module
                 ? "<script type=\"module\" defer src=\"/" + srcPath + "\"></script>"
                 : "<script defer src=\"/" + srcPath + "\"></script>";
    script->Remove();
    ++counter;
  }
  if (gen::domquery::Node* first = gen::loaderHome(doc->Root(), className))
    first->SetInnerHTML(jsTag + first->InnerHTML());
  return doc->Root()->InnerHTML();
}

}  // namespace

// Script files are written below the working directory: each run moves to a scratch folder
// that has app/pub/gen (the same few names are written over on every run) and back, so that
// the fuzzer's own paths still resolve.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char cwd[4096], dir[] = "/tmp/fuzz_component-XXXXXX";
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::mkdtemp(dir) == nullptr) std::abort();
  home = cwd;
  scratch = dir;
  std::error_code err;
  std::filesystem::create_directories(scratch + "/app/pub/gen", err);
  if (err) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (::chdir(scratch.c_str()) != 0) std::abort();
  std::string css;
  std::string once = gen::componentMarkup(text, "C", css);
  std::string html = gen::AddClassAttr(text, "C");
  std::string stepsCss = gen::ExtractCSS(html);
  std::string steps = gen::ProcessJs(html, "C");
  bool same = once == steps && css == stepsCss && steps == plainProcessJs(html, "C");
  // Back first, so that a failing input is saved where the fuzzer was started.
  if (::chdir(home.c_str()) != 0 || !same) std::abort();
  return 0;
}
