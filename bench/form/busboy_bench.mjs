// busboy parsing the two bodies that bench_form wrote into the directory given as argument, on
// one thread. Prints one JSON object of bytes per second: {"urlencoded": n, "multipart": n}.
import busboy from "busboy";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
const seconds = Number(process.env.BENCH_SECONDS || 2);
const boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
const cases = {
  urlencoded: { type: "application/x-www-form-urlencoded", fields: 500, files: 0, fileBytes: 0 },
  multipart: { type: "multipart/form-data; boundary=" + boundary, fields: 20, files: 1, fileBytes: 900000 },
};

// One parse of the whole body: every field decoded, every file chunk seen.
function parse(type, body) {
  return new Promise((resolve, reject) => {
    const bb = busboy({ headers: { "content-type": type } });
    let fields = 0, files = 0, fileBytes = 0;
    bb.on("field", () => fields++);
    bb.on("file", (_name, stream) => {
      files++;
      stream.on("data", (d) => { fileBytes += d.length; });
    });
    bb.on("close", () => resolve({ fields, files, fileBytes }));
    bb.on("error", reject);
    bb.end(body);
  });
}

const results = {};
for (const [name, c] of Object.entries(cases)) {
  const body = readFileSync(join(dir, name + ".body"));
  const first = await parse(c.type, body);
  if (first.fields !== c.fields || first.files !== c.files || first.fileBytes !== c.fileBytes)
    throw new Error(`${name}: busboy saw ${JSON.stringify(first)}`);
  for (let i = 0; i < 20; i++) await parse(c.type, body);  // warm-up for the JIT
  let n = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (now < end) {
    await parse(c.type, body);
    n++;
    now = process.hrtime.bigint();
  }
  results[name] = (n * body.length) / (Number(now - start) / 1e9);
}
console.log(JSON.stringify(results));
