// In-process cost of Serve, the part of a request that the router, Req/Res and the static-file
// handler add to the engine's: a static 5 KB file, a routed 5 KB page, a 404, and the pattern
// lookup alone on a table of realistic size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "varn/mux.h"
#include "varn/router.h"

namespace {

// A temporary application root with app/pub/five.txt, made the working directory.
struct Fixture {
  std::filesystem::path root;
  varn::Router router;
  Fixture() {
    char tmpl[] = "/tmp/varn-serve-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "app/pub");
    std::ofstream(root / "app/pub/five.txt") << std::string(5120, 'a');
    std::filesystem::current_path(root);
    router.ServeStaticFiles();
    router.Route("/{$}", [](varn::Req&, varn::Res res) { res.Send(std::string(5120, 'x')); });
  }
  ~Fixture() { std::filesystem::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void serve(benchmark::State& state, const char* target) {
  const varn::Router& router = fixture().router;
  varn::HttpRequest r;
  r.method = "GET";
  r.target = target;
  r.headers = {{"Host", "localhost:3000"}, {"User-Agent", "wrk"}, {"Accept", "*/*"}};
  for (auto _ : state) {
    varn::ResponseWriter w(&r);
    router.Serve(r, w);
    w.Finish();
    benchmark::DoNotOptimize(w.bodySize());
  }
}

void BM_ServeStatic(benchmark::State& s) { serve(s, "/app/pub/five.txt"); }
void BM_ServeRouted(benchmark::State& s) { serve(s, "/"); }
void BM_ServeNotFound(benchmark::State& s) { serve(s, "/missing"); }

void BM_Lookup(benchmark::State& state) {
  varn::PatternRouter r;
  int id = 0;
  for (const char* p : {"GET /app/pub/", "/{$}", "GET /users/{id}", "POST /users/{id}",
                        "/users/{id}/posts/", "GET /users/{id}/posts/{post}", "/api/v1/{rest...}",
                        "/login", "/logout", "/about/{$}", "GET /static/", "DELETE /users/{id}"})
    if (r.add(p, id++)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(r.lookup("GET", "/users/42/posts/7?x=1").id);
}

BENCHMARK(BM_ServeStatic);
BENCHMARK(BM_ServeRouted);
BENCHMARK(BM_ServeNotFound);
BENCHMARK(BM_Lookup);

}  // namespace

BENCHMARK_MAIN();
