// Peak resident memory of reading one file into a document: dom_peak_mem FILE.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "gen/domquery/htmlquery.h"
#include "utils/files.h"

namespace {
// The value is a high-water mark: it does not fall when memory is freed. Linux reports it in KiB.
long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dom_peak_mem FILE\n");
    return 2;
  }
  auto read = utils::ReadFile(argv[1]);
  if (read.err) {
    std::fprintf(stderr, "%s\n", read.err.text().c_str());
    return 1;
  }
  const std::string* text = &read.value;
  // Taken after the file is read, so the growth comes from the load; a load that fits under the
  // earlier peak shows 0.
  const long before = maxRssKiB();
  auto doc = gen::domquery::LoadHTML(*text);
  const long after = maxRssKiB();
  const double size = static_cast<double>(text->size());
  std::printf("input %zu bytes, %zu nodes\n", text->size(), doc->NodeCount());
  std::printf("peak RSS before load %ld KiB, after load %ld KiB\n", before, after);
  // 1024 turns KiB into bytes: a peak of 3072 KiB for 1,048,576 bytes of input prints 3.00.
  std::printf("peak RSS / input: %.2f (whole process), %.2f (growth from the load)\n",
              after * 1024.0 / size, (after - before) * 1024.0 / size);
  return 0;
}
