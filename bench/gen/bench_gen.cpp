// Generator benchmarks: the style functions over a style corpus, and GeneratePages over an app.
// VARN_CSS_CORPUS names the corpus (gen_corpus.py css FILE 1); VARN_GEN_APP names a folder that
// holds app/ (make_app.py). A benchmark whose input is not given is skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gen/css.h"
#include "gen/main.h"
#include "utils/files.h"

namespace {

std::string corpus() {
  const char* path = std::getenv("VARN_CSS_CORPUS");
  if (path == nullptr) return {};
  auto r = utils::ReadFile(path);
  return r.err ? std::string() : r.value;
}

// What the generator does with one component's style text, and then with the collected list.
void BM_StyleChain(benchmark::State& state) {
  std::string css = corpus();
  if (css.empty()) return state.SkipWithError("VARN_CSS_CORPUS not set or unreadable");
  size_t out = 0;
  for (auto _ : state) {
    gen::cssRuleList list = gen::scopeSelectors(gen::toRuleList(css), "AbCdEfGh");
    list = gen::orderRules(gen::mergeMediaRules(std::move(list)));
    std::string sheet = gen::rulesToCSSstr(list);
    out = sheet.size();
    benchmark::DoNotOptimize(sheet.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
  state.counters["sheet_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_StyleChain)->Unit(benchmark::kMillisecond);

void BM_ToRuleList(benchmark::State& state) {
  std::string css = corpus();
  if (css.empty()) return state.SkipWithError("VARN_CSS_CORPUS not set or unreadable");
  for (auto _ : state) benchmark::DoNotOptimize(gen::toRuleList(css));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_ToRuleList)->Unit(benchmark::kMillisecond);

// Media blocks nested range(0) deep: the parse must stay linear in the text, so bytes per second
// should not fall as the depth grows.
void BM_NestedMedia(benchmark::State& state) {
  std::string css;
  for (int i = 0; i < state.range(0); ++i) css += "@media (min-width: 1px) { .a b { x: 1 } ";
  for (int i = 0; i < state.range(0); ++i) css += "} ";
  for (auto _ : state) benchmark::DoNotOptimize(gen::toRuleList(css));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_NestedMedia)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(32000)
    ->Unit(benchmark::kMillisecond);

void BM_GeneratePages(benchmark::State& state) {
  const char* dir = std::getenv("VARN_GEN_APP");
  if (dir == nullptr || ::chdir(dir) != 0)
    return state.SkipWithError("VARN_GEN_APP not set or not a folder");
  for (auto _ : state) {
    // Each start writes script files under new names; begin every run with an empty folder.
    state.PauseTiming();
    std::filesystem::remove_all("app/pub/gen");
    std::filesystem::create_directory("app/pub/gen");
    gen::Generator run;  // one start's worth of rules per run
    state.ResumeTiming();
    if (utils::Error err = run.GeneratePages("app")) state.SkipWithError(err.text().c_str());
  }
}
BENCHMARK(BM_GeneratePages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Development mode's regeneration after one template edit, on the same app: the whole pipeline
// again, staged in memory, then only the changed files written. Compare with BM_GeneratePages.
void BM_Regenerate(benchmark::State& state) {
  const char* dir = std::getenv("VARN_GEN_APP");
  if (dir == nullptr || ::chdir(dir) != 0)
    return state.SkipWithError("VARN_GEN_APP not set or not a folder");
  constexpr char kEdited[] = "app/c/00/comp0000.tpl";
  auto original = utils::ReadFile(kEdited);
  if (original.err) return state.SkipWithError(original.err.text().c_str());
  std::filesystem::remove_all("app/pub/gen");
  std::filesystem::create_directory("app/pub/gen");
  gen::Generator run;
  if (utils::Error err = run.GeneratePages("app")) return state.SkipWithError(err.text().c_str());
  size_t written = 0, edit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = original.value + "<p>edit " + std::to_string(++edit) + "</p>\n";
    (void)utils::WriteFile(kEdited, text);
    state.ResumeTiming();
    gen::Regeneration r = run.Regenerate("app");
    if (run.LastRun().err) state.SkipWithError(run.LastRun().err.text().c_str());
    written += r.changed.size();
  }
  (void)utils::WriteFile(kEdited, original.value);
  state.counters["files_written"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Regenerate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
