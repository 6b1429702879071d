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

let n = 0;
const start = process.hrtime.bigint();
const limit = start + BigInt(Math.round(seconds * 1e9));
let now = start;
while (now < limit) {
  for (let i = 0; i < 1000; i++) sink += page(data).length;
  n += 1000;
  now = process.hrtime.bigint();
}
const secs = Number(now - start) / 1e9;
console.log(JSON.stringify({ engine: "handlebars " + Handlebars.VERSION, renders_per_s: n / secs,
                             page_bytes: page(data).length, sink }));
