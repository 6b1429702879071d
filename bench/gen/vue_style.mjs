// Reference throughput: scoped style compilation of the same corpus, best of several runs.
// node vue_style.mjs FILE [RUNS]  ->  one line "vue compileStyle scoped: <MB/s> MB/s"
import { readFileSync } from "node:fs";
import { compileStyle } from "@vue/compiler-sfc";

const [file, runsArg] = process.argv.slice(2);
const source = readFileSync(file, "utf8");
const bytes = Buffer.byteLength(source);
const runs = Number(runsArg || 10);
let best = Infinity;
for (let i = 0; i < runs + 2; i++) {
  const t0 = process.hrtime.bigint();
  const out = compileStyle({ source, filename: "corpus.css", id: "data-v-7ba5bd90", scoped: true });
  const dt = Number(process.hrtime.bigint() - t0) / 1e9;
  if (out.errors.length) throw out.errors[0];
  if (i >= 2) best = Math.min(best, dt);  // the first two runs warm the JIT up
}
console.log(`vue compileStyle scoped: ${(bytes / 1e6 / best).toFixed(2)} MB/s`);
