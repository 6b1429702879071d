// Sign plus verify of the guest payload with the Node libraries, per second on one thread.
// Prints one JSON object: {"jsonwebtoken": ops, "fast-jwt": ops}.
import jwt from "jsonwebtoken";
import { createSigner, createVerifier } from "fast-jwt";

const secret = "bench-secret-0123456789abcdef";
const guest = {
  User_id: 0,
  User_name: "Guest",
  Roles: ["Guest", "Everyone"],
  Expires: new Date(Date.now() + 86400e3).toISOString(),
};
const seconds = Number(process.env.BENCH_SECONDS || 2);

function measure(fn) {
  for (let i = 0; i < 2000; i++) fn();  // warm-up for the JIT
  let n = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (now < end) {
    for (let i = 0; i < 200; i++) fn();
    n += 200;
    now = process.hrtime.bigint();
  }
  return n / (Number(now - start) / 1e9);
}

let sink = 0;
const results = {};
results["jsonwebtoken"] = measure(() => {
  const t = jwt.sign(guest, secret, { algorithm: "HS256", noTimestamp: true });
  sink += jwt.verify(t, secret, { algorithms: ["HS256"] }).User_id;
});
const sign = createSigner({ key: secret, algorithm: "HS256", noTimestamp: true });
const verify = createVerifier({ key: secret, algorithms: ["HS256"] });
results["fast-jwt"] = measure(() => {
  sink += verify(sign(guest)).User_id;
});
if (sink !== 0) throw new Error("unexpected payload");
console.log(JSON.stringify(results));
