// Throughput of htmlparser2 over the same corpus: node htmlparser2_bench.mjs FILE
// "Parser": the streaming parser with no-op callbacks (tokenizing only);
// "parseDocument": the parser building its DOM (the counterpart of LoadHTML).
import { readFileSync } from "node:fs";
import { Parser, parseDocument } from "htmlparser2";

const file = process.argv[2];
if (!file) {
  console.error("usage: node htmlparser2_bench.mjs FILE");
  process.exit(2);
}
const text = readFileSync(file, "utf8");
const bytes = Buffer.byteLength(text);

function measure(name, run) {
  for (let k = 0; k < 3; k++) run();  // warm-up: let the JIT settle
  const times = [];
  for (let k = 0; k < 15; k++) {
    const t0 = process.hrtime.bigint();
    run();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`${name}: median ${median.toFixed(1)} ms, ${(bytes / 1048576 / (median / 1000)).toFixed(1)} MB/s`);
}

measure("Parser", () => {
  let events = 0;
  const p = new Parser({
    onopentag() { events++; },
    onclosetag() { events++; },
    ontext() { events++; },
    oncomment() { events++; },
    onprocessinginstruction() { events++; },
  });
  p.write(text);
  p.end();
  if (events === 0) throw new Error("no events");
});
measure("parseDocument", () => {
  const doc = parseDocument(text);
  if (doc.children.length === 0) throw new Error("empty document");
});
