// Form parsing speed: a 1 MiB urlencoded body and a 1 MiB multipart body with a 900 KB file,
// parsed as Req::Form parses them. With FORM_BODIES_DIR set, first writes both bodies there for
// the busboy comparison (run.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bodies.h"
#include "varn/form.h"

namespace {

// Built on first use and kept, so the files main writes and the timed loop use the same bytes.
const std::string& urlencoded() {
  static const std::string b = formbench::urlencodedBody();
  return b;
}

const std::string& multipart() {
  static const std::string b = formbench::multipartBody();
  return b;
}

void parse(benchmark::State& state, const std::string& contentType, const std::string& body,
           std::size_t wantFields, std::size_t wantFiles) {
  for (auto _ : state) {
    // A new FormData per round keeps fields from piling up; building and freeing it is part of the
    // timing.
    varn::FormData d;
    varn::ReadError err = varn::parseForm(contentType, body, d);
    // Wrong counts end the run as an error, so a parse that gives up early cannot pass for a fast
    // one.
    if (err || d.fields.size() != wantFields || d.files.size() != wantFiles) {
      state.SkipWithError(("unexpected parse: " + err.text).c_str());
      break;
    }
    benchmark::DoNotOptimize(d.fields.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}

void BM_Urlencoded1MiB(benchmark::State& state) {
  parse(state, "application/x-www-form-urlencoded", urlencoded(), 500, 0);
}
BENCHMARK(BM_Urlencoded1MiB);

void BM_Multipart1MiBWithFile(benchmark::State& state) {
  // The header must name the boundary the body was built with, or the parts would not be found.
  parse(state, std::string("multipart/form-data; boundary=") + formbench::kBoundary, multipart(),
        20, 1);
}
BENCHMARK(BM_Multipart1MiBWithFile);

bool writeFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The result is held until after fclose, which must run either way and may itself fail while
  // writing out buffered data.
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("FORM_BODIES_DIR")) {
    // The directory must exist already, since fopen creates files but no directories.
    if (!writeFile(std::string(dir) + "/urlencoded.body", urlencoded()) ||
        !writeFile(std::string(dir) + "/multipart.body", multipart())) {
      std::perror("writing the bodies");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
