// The partial and layout passes over a generated app of 1,000 pages, each page with 5 parts and
// a layout two levels deep (page -> inner -> outer). The partials and layouts sit in app/ui/,
// after app/route/ in walk order, so every page expands both layout levels itself (a layout that
// sorts before its pages has been expanded in place by then). BM_PartialRereads times only the
// reading of each whole intermediate document that the partial expansion does after every part,
// to show its share of the passes' time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "gen/main.h"
#include "utils/files.h"
#include "utils/tempdir.h"

namespace {

constexpr int kPages = 1000;
constexpr int kParts = 5;

std::string filler(int words) {
  std::string text;
  for (int i = 0; i < words; ++i) text += (i % 7 == 0 ? "component " : "text ");
  return text;
}

std::string partialHead(int i) {
  return "<div class=\"card PcLs" + std::to_string(i) + "\"><h3 class=\"PcLs" + std::to_string(i) +
         "\">Partial " + std::to_string(i) + "</h3><div class=\"body PcLs" + std::to_string(i) +
         "\">";
}
std::string partialTail(int i) {
  return "</div><p class=\"PcLs" + std::to_string(i) + "\">" + filler(40) + "</p></div>\n";
}
std::string partialFile(int i) {
  return partialHead(i) + "<slot>default " + std::to_string(i) + "</slot>" + partialTail(i);
}
std::string partContent(int page, int i) {
  return "<b class=\"PgCls\">item " + std::to_string(page) + "." + std::to_string(i) + "</b>";
}

const std::string kOuter =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title><block id=\"title\">Site</block></title>\n"
    "<link rel=\"stylesheet\" href=\"/app/pub/css/app.gen.css\">\n</head>\n"
    "<body class=\"OuTer\">\n<header class=\"OuTer\"><a class=\"OuTer\" "
    "href=\"/\">Home</a></header>\n"
    "<main class=\"OuTer\"><block id=\"content\">empty</block></main>\n"
    "<footer class=\"OuTer\"><block id=\"footer\">" +
    filler(20) + "</block></footer>\n</body>\n</html>\n";
const std::string kInner =
    "<layout src=\"/app/ui/layout/outer.tpl\"><block id=\"title\">Section</block>"
    "<block id=\"content\"><aside class=\"InNer\">" +
    filler(30) +
    "</aside>"
    "<article class=\"InNer\"><block id=\"main\">none</block></article></block></layout>\n";

std::string pageHead(int page) {
  return "<layout src=\"/app/ui/layout/inner.tpl\">\n<block id=\"title\">Page " +
         std::to_string(page) + "</block>\n<block id=\"main\">\n<h1 class=\"PgCls\">Page " +
         std::to_string(page) + "</h1>\n";
}
const std::string kPageTail = "<p class=\"PgCls\">" + filler(30) + "</p>\n</block>\n</layout>\n";

std::string part(int page, int i) {
  return "<part src=\"/app/ui/part/p" + std::to_string(i) + ".tpl\">" + partContent(page, i) +
         "</part>\n";
}
std::string expandedPart(int page, int i) {
  return partialHead(i) + partContent(page, i) + partialTail(i) + "\n";
}

// The page after its first `done` parts are expanded.
std::string pageText(int page, int done) {
  std::string text = pageHead(page);
  for (int i = 0; i < kParts; ++i) text += i < done ? expandedPart(page, i) : part(page, i);
  return text + kPageTail;
}

std::string pagePath(int page) {
  char name[64];
  std::snprintf(name, sizeof name, "app/route/r%04d/index.gen.tpl", page);
  return name;
}

// The app in a temporary working directory, made once for all benchmarks.
struct App {
  utils::TempDir dir;
  std::vector<std::string> pages, expanded;  // as generated, and after the partial pass
  App() {
    for (int i = 0; i < kParts; ++i)
      utils::TempDir::Put("app/ui/part/p" + std::to_string(i) + ".gen.tpl", partialFile(i));
    utils::TempDir::Put("app/ui/layout/outer.gen.tpl", kOuter);
    for (int p = 0; p < kPages; ++p) {
      pages.push_back(pageText(p, 0));
      expanded.push_back(pageText(p, kParts));
      utils::TempDir::Put(pagePath(p), pages.back());
    }
  }
  // The pages as given, and the inner layout unexpanded (the layout pass expands it in place).
  void Reset(const std::vector<std::string>& texts) const {
    for (int p = 0; p < kPages; ++p)
      if (utils::WriteFile(pagePath(p), texts[p])) std::abort();
    if (utils::WriteFile("app/ui/layout/inner.gen.tpl", kInner)) std::abort();
  }
};

App& app() {
  static App instance;
  return instance;
}

void BM_PartialPass(benchmark::State& state) {
  App& a = app();
  for (auto _ : state) {
    state.PauseTiming();
    a.Reset(a.pages);
    state.ResumeTiming();
    if (gen::processPartials("app")) std::abort();
  }
  // The expansion must be what the reread benchmark reads.
  if (utils::ReadFile(pagePath(7)).value != a.expanded[7]) state.SkipWithError("unexpected text");
}

void BM_LayoutPass(benchmark::State& state) {
  App& a = app();
  for (auto _ : state) {
    state.PauseTiming();
    a.Reset(a.expanded);
    state.ResumeTiming();
    gen::processLayout("app");
  }
  std::string page = utils::ReadFile(pagePath(7)).value;
  if (page.find("<layout") != std::string::npos || page.find("<!DOCTYPE html>") != 0 ||
      page.find("<aside") == std::string::npos)
    state.SkipWithError("layouts not expanded");
}

void BM_PartialAndLayoutPasses(benchmark::State& state) {
  App& a = app();
  for (auto _ : state) {
    state.PauseTiming();
    a.Reset(a.pages);
    state.ResumeTiming();
    if (gen::processPartials("app")) std::abort();
    gen::processLayout("app");
  }
}

// The partial step reads the whole document again after each of the 5 parts.
void BM_PartialRereads(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int p = 0; p < kPages; ++p)
    for (int done = 1; done <= kParts; ++done) texts.push_back(pageText(p, done));
  for (auto _ : state)
    for (const auto& text : texts) benchmark::DoNotOptimize(gen::domquery::LoadHTML(text));
}

BENCHMARK(BM_PartialPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayoutPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartialAndLayoutPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartialRereads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
