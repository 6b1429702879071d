// Throughput of the document model over the generated template corpus, against the floor of a
// plain memchr scan for "<" and ">".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen/domquery/htmlquery.h"
#include "utils/files.h"

namespace {

using gen::domquery::LoadHTML;

// The file is read on the first call and kept for the whole run. The benchmarks call this before
// their loops, so reading is not timed. A failed read ends the program with 1.
const std::string& corpus() {
  static const std::string text = [] {
    // DOM_CORPUS in the environment names another input (e.g. the shared html corpus).
    const char* path = std::getenv("DOM_CORPUS");
    // The macro DOM_CORPUS is the default path; the environment variable of the same name wins
    // over it.
    auto read = utils::ReadFile(path != nullptr ? path : DOM_CORPUS);
    if (read.err) {
      std::fprintf(stderr, "%s\n", read.err.text().c_str());
      std::exit(1);
    }
    return read.value;
  }();
  return text;
}

std::size_t countByte(const std::string& s, char c) {
  std::size_t count = 0;
  const char* p = s.data();
  const char* end = p + s.size();
  // Stepping past each match keeps it from being found again. For "a<b<" the searched lengths are
  // 4, 2 and 0, which gives a count of 2.
  while ((p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))))) {
    ++count;
    ++p;
  }
  return count;
}

// Scans the text twice, once per character, but counts its bytes once: the rate is for both scans
// together.
void BM_MemchrFloor(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    std::size_t n = countByte(text, '<') + countByte(text, '>');
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrFloor)->Unit(benchmark::kMillisecond);

void BM_TokenList(benchmark::State& state) {
  const std::string& text = corpus();
  // DoNotOptimize keeps the compiler from dropping a result that nothing reads. The list is a
  // temporary, so freeing it is timed too.
  for (auto _ : state) benchmark::DoNotOptimize(gen::domquery::getTokenList(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenList)->Unit(benchmark::kMillisecond);

// Reading the text into a document; freeing the document is left out of the timing here and
// measured with it in BM_LoadHTMLAndFree.
void BM_LoadHTML(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    auto doc = LoadHTML(text);
    benchmark::DoNotOptimize(doc.get());
    // Without the reset under a stopped clock, doc would be freed at the end of the iteration,
    // inside the timing.
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadHTML)->Unit(benchmark::kMillisecond);

void BM_LoadHTMLAndFree(benchmark::State& state) {
  const std::string& text = corpus();
  // The temporary document is destroyed at the end of this statement, while the clock runs.
  for (auto _ : state) benchmark::DoNotOptimize(LoadHTML(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadHTMLAndFree)->Unit(benchmark::kMillisecond);

void BM_LoadAndPrint(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    auto doc = LoadHTML(text);
    std::string printed = doc->Root()->InnerHTML();
    // An unchanged document must print as many bytes as were read; comparing two sizes adds next
    // to nothing to the timing.
    if (printed.size() != text.size()) state.SkipWithError("printing changed the size");
    benchmark::DoNotOptimize(printed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadAndPrint)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state) {
  const std::string& text = corpus();
  // Loaded once before the loop, so that printing alone is timed, unlike in BM_LoadAndPrint.
  auto doc = LoadHTML(text);
  for (auto _ : state) benchmark::DoNotOptimize(doc->Root()->InnerHTML());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);

// What the component pass does to a document: every element gets the component's class.
void BM_QueryAllClassListAdd(benchmark::State& state) {
  const std::string& text = corpus();
  std::size_t elements = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a new document: in a used one the elements would already carry the
    // class.
    auto doc = LoadHTML(text);
    state.ResumeTiming();
    auto all = doc->Root()->QuerySelectorAll("*");
    for (auto* n : all) n->ClassListAdd("kQwErTyU");
    elements = all.size();
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["elements"] = static_cast<double>(elements);
  // Items are elements here, so the report shows elements per second beside bytes per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elements));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QueryAllClassListAdd)->Unit(benchmark::kMillisecond);

// A 10 MB style (or script) body against 10 MB of ordinary markup: the raw-text end tests must
// cost no more per byte than ordinary tokenizing.
std::string tenMegabytes(const std::string& unit) {
  // Appends whole units until 10 << 20 = 10,485,760 bytes are reached, so the result can be longer
  // by less than one unit. The unit must not be empty, or the loop would not end.
  std::string out;
  out.reserve(10 << 20);
  while (out.size() < (10u << 20)) out += unit;
  return out;
}

void BM_LoadRawBody(benchmark::State& state) {
  // The lines of both bodies hold false starts of an end tag, such as "</styl" and "</b>", which
  // must be turned down before the real one comes.
  static const std::string style = "<style>" +
                                   tenMegabytes("p > a { color: red } .x<y { } </styl </scrip\n") +
                                   "</style><p>x</p>";
  static const std::string script =
      "<script>" + tenMegabytes("if (a < b) { s = '<b>' + c + '</b>'; } </styl\n") + "</script>";
  // Argument 0 picks the style body and 1 the script body.
  const std::string& text = state.range(0) == 0 ? style : script;
  for (auto _ : state) benchmark::DoNotOptimize(LoadHTML(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadRawBody)->Arg(0)->Arg(1)->ArgNames({"script"})->Unit(benchmark::kMillisecond);

void BM_LoadOrdinary10MB(benchmark::State& state) {
  // Repeats the first 1 MiB of the corpus, or the whole of a smaller one, to match the raw bodies
  // in size.
  static const std::string text = tenMegabytes(corpus().substr(0, 1 << 20));
  for (auto _ : state) benchmark::DoNotOptimize(LoadHTML(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadOrdinary10MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
