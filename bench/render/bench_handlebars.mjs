// Renders per second of the same page with handlebars (HTML-escaping {{x}}), compiled once.
// Usage: node bench_handlebars.mjs DIR [SECONDS]; prints one JSON line.
import fs from "node:fs";
import path from "node:path";
import Handlebars from "handlebars";

const dir = process.argv[2];
const seconds = Number(process.argv[3] || 2);
const source = fs.readFileSync(path.join(dir, "page.hbs"), "utf8");
const data = JSON.parse(fs.readFileSync(path.join(dir, "data.json"), "utf8"));
const page = Handlebars.compile(source);

let sink = 0;
for (let i = 0; i < 20000; i++) sink += page(data).length;  // warm-up for the JIT

// Counted against this process's CPU time, as Google Benchmark counts the C++ side, so that
// time spent waiting for the (shared) core counts for neither.
let n = 0;
const cpu0 = process.cpuUsage();
const start = process.hrtime.bigint();
const limit = start + BigInt(Math.round(seconds * 1e9));
while (process.hrtime.bigint() < limit) {
  for (let i = 0; i < 1000; i++) sink += page(data).length;
  n += 1000;
}
const used = process.cpuUsage(cpu0);
const secs = (used.user + used.system) / 1e6;
console.log(JSON.stringify({ engine: "handlebars " + Handlebars.VERSION, renders_per_s: n / secs,
                             page_bytes: page(data).length, sink }));
