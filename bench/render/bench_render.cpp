// Renders per second of the benchmark page (gen_page.py) on one thread: through Template()
// as a handler calls it (stat, cache, hook, execution), and the execution alone.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "render/engine.h"
#include "render/render.h"
#include "utils/files.h"

namespace {

std::string dir() {
  const char* d = std::getenv("BENCH_PAGE_DIR");
  if (!d) {
    std::cerr << "BENCH_PAGE_DIR must name the output of gen_page.py\n";
    std::exit(2);
  }
  return d;
}

render::Props loadData() {
  std::ifstream in(dir() + "/data.json");
  render::Props p;
  nlohmann::json data = nlohmann::json::parse(in);
  for (auto& [k, v] : data.items()) p[k] = render::Value(v.get<std::string>());
  return p;
}

void BM_Template(benchmark::State& state) {
  render::Props props = loadData();
  render::FuncMap funcs;
  varn::Req req;
  std::string path = dir() + "/app/page.tpl";
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = render::Template(path, req, props, funcs);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["renders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Template)->MinTime(1.0);

void BM_Execute(benchmark::State& state) {
  render::Props props = loadData();
  auto text = utils::ReadFile(dir() + "/page.tpl");
  auto parsed = render::Parse("page.gen.tpl", text.value);
  if (parsed.err) {
    state.SkipWithError(parsed.err.text().c_str());
    return;
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    utils::Error e = render::Execute(*parsed.value, props, {}, out);
    benchmark::DoNotOptimize(out);
    if (e) state.SkipWithError(e.text().c_str());
  }
  state.counters["renders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Execute)->MinTime(1.0);

// The one system call that every Template() call makes (the file's identity for the cache):
// its cost on this machine bounds Template() from above.
void BM_Stat(benchmark::State& state) {
  std::string path = dir() + "/app/page.gen.tpl";
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Stat)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
