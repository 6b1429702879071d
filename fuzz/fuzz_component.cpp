// The component pass reads a template once and edits that one document; on arbitrary markup it
// must give what the three steps give when each reads the text the step before printed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gen/html.h"
#include "gen/main.h"

namespace {
std::string home, scratch;
}

// Script files are written below the working directory: each run moves to an empty folder (with
// no app/pub/gen, so nothing is written) and back, so that the fuzzer's own paths still resolve.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char cwd[4096], dir[] = "/tmp/fuzz_component-XXXXXX";
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::mkdtemp(dir) == nullptr) std::abort();
  home = cwd;
  scratch = dir;
  std::atexit([] { ::rmdir(scratch.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (::chdir(scratch.c_str()) != 0) std::abort();
  std::string css;
  std::string once = gen::componentMarkup(text, "C", css);
  std::string html = gen::AddClassAttr(text, "C");
  std::string stepsCss = gen::ExtractCSS(html);
  if (once != gen::ProcessJs(html, "C") || css != stepsCss) std::abort();
  if (::chdir(home.c_str()) != 0) std::abort();
  return 0;
}
