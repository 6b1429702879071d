// A component's scripts as the generator moves them, run by the real server in Chromium: a module
// that imports a module file from app/pub, a plain script, a data block left in place, a script
// with a single-quoted src, and a noscript element that must not receive the loading tags.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, built, freePort, waitListening } from "./browser.mjs";

// No <body> tag: the first classed element would be the body, and the noscript before the app
// must be passed over on its own merits. The doctype makes the page HTML.
const component = `<!DOCTYPE html>
<noscript><p>scripts are off</p></noscript>
<div id="app"><p id="out">waiting</p><p id="plain">waiting</p></div>
<script type="module">
import { greet } from "/app/pub/js/greet.js";
export const shown = greet("module");
document.getElementById("out").textContent = shown;
export function unload() { window.unloaded = (window.unloaded || 0) + 1; }
</script>
<script type="application/json" id="data">{"n": 2}</script>
<script>
  const n = JSON.parse(document.getElementById("data").textContent).n;
  document.getElementById("plain").textContent = "plain " + n + " " + window.side;
</script>
<script src='/app/pub/js/side.js'></script>
`;

// An application folder of its own: the home route's template is the component above.
function makeApp() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "varn-e2e-scripts-"));
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  };
  put("app/route/home/index.tpl", component);
  put("app/pub/js/greet.js", 'export function greet(who) { return "hello " + who; }\n');
  put("app/pub/js/side.js", "window.side = 'side';\n");
  fs.mkdirSync(path.join(dir, "app/pub/gen"), { recursive: true });
  fs.mkdirSync(path.join(dir, "app/pub/css"), { recursive: true });
  return dir;
}

test("moved module and plain scripts run; data blocks and src scripts stay", async () => {
  const dir = makeApp();
  const port = await freePort();
  const varn = spawn(built("VARN_BIN", "varn"), [String(port)], {
    cwd: dir, stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, VARN_SECRET: "e2e-scripts-secret" },
  });
  let printed = "";
  varn.stdout.on("data", (d) => { printed += d; });
  const browser = await launch();
  try {
    await waitListening(port, varn);
    const twin = fs.readFileSync(path.join(dir, "app/route/home/index.gen.tpl"), "utf8");
    // The data block and the src script stand where they were, byte for byte.
    assert.ok(twin.includes('<script type="application/json" id="data">{"n": 2}</script>'), twin);
    assert.ok(twin.includes("<script src='/app/pub/js/side.js'></script>"), twin);
    assert.match(twin, /<noscript class="\w+"><p class="\w+">scripts are off<\/p><\/noscript>/);
    assert.doesNotMatch(printed, /ERROR|WARNING/);

    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const res = await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
    assert.equal(res.status(), 200);
    await page.waitForFunction(() => document.getElementById("out").textContent !== "waiting");
    assert.equal(await page.locator("#out").textContent(), "hello module");
    assert.equal(await page.locator("#plain").textContent(), "plain 2 side");
    // The loading tags went into the first classed element that runs scripts, not the noscript.
    const tags = await page.evaluate(() =>
      [...document.querySelectorAll("#app > script")].map((s) => s.type + " " + s.src));
    assert.equal(tags.length, 2, JSON.stringify(tags));
    assert.match(tags[0], /^module http:.*\/app\/pub\/gen\/[A-Za-z]{8}0\.gen\.js$/);
    assert.match(tags[1], /^ http:.*\/app\/pub\/gen\/[A-Za-z]{8}1\.gen\.js$/);
    // The module's unload runs once after the component's elements have left the page.
    await page.evaluate(() => {
      const cls = document.getElementById("app").classList[0];
      document.querySelectorAll("." + cls).forEach((e) => e.remove());
    });
    await page.waitForFunction(() => window.unloaded === 1);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.unloaded), 1);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    varn.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
