// Part and layout expansion over templates on disk: the input is up to three templates,
// separated by NUL bytes, written as app/a.gen.tpl, app/b.gen.tpl and app/c.gen.tpl; the first
// is expanded. Every expansion must end (self-inclusion is refused), fail with empty text, or
// leave no <part> behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "gen/layout/layout.h"
#include "gen/partial/partial.h"
#include "utils/files.h"

namespace {

const char* kFiles[] = {"app/a.gen.tpl", "app/b.gen.tpl", "app/c.gen.tpl"};

// The templates' directory. The expansion reads paths relative to the working directory, and the
// fuzzer writes its corpus relative to its own: each run goes in and comes back out.
std::filesystem::path workDir() {
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz-expand-XXXXXX").string();
  if (!::mkdtemp(dir.data())) std::abort();
  std::filesystem::create_directories(std::filesystem::path(dir) / "app");
  // The "ERROR: ..." texts would drown the fuzzer's own output.
  int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) std::abort();
  return dir;
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = workDir();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Legitimate fan-out grows as a product of the part counts (a part of a partial with many
  // parts, ...); bounded here so that every run is quick.
  if (count(input, "<part") > 12) return 0;

  std::vector<std::string> pieces(1);
  for (char c : input) {
    if (c == '\0' && pieces.size() < 3) pieces.emplace_back();
    else pieces.back() += c;
  }
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (size_t i = 0; i < 3; ++i) {
    if (i < pieces.size()) (void)utils::WriteFile(kFiles[i], pieces[i], 0644);
    else std::filesystem::remove(kFiles[i]);
  }

  auto parts = gen::partial::ProcessHTML(pieces[0], kFiles[0]);
  if (parts.err && !parts.value.empty()) std::abort();
  if (!parts.err &&
      !gen::domquery::LoadHTML(parts.value)->Root()->QuerySelector("part")->TagName().empty())
    std::abort();

  auto layouts = gen::layout::ProcessHTML(pieces[0], kFiles[0]);
  if (layouts.err && !layouts.value.empty()) std::abort();
  std::filesystem::current_path(back);
  return 0;
}
