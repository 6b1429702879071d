// Development mode in Chromium: edits of the home page's template show without a manual
// reload, a style edit swaps the sheet in place, failures show an error page that names the
// source line, and a restarted server brings the page back. Production has none of it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, built, repo, freePort, waitListening } from "./browser.mjs";

// A copy of the demo application, so that the edits stay out of the source tree.
const root = fs.mkdtempSync(path.join(os.tmpdir(), "varn-e2e-dev-"));
fs.cpSync(path.join(repo, "app"), path.join(root, "app"), { recursive: true });
after(() => fs.rmSync(root, { recursive: true, force: true }));
const tpl = path.join(root, "app/route/home/index.tpl");

// The template with one piece of text replaced; fails when the text is not there.
function edit(from, to) {
  const text = fs.readFileSync(tpl, "utf8");
  assert.ok(text.includes(from), `template lacks ${from}`);
  fs.writeFileSync(tpl, text.replace(from, to));
}

function lineOf(text) {
  return fs.readFileSync(tpl, "utf8").split("\n").findIndex((l) => l.includes(text)) + 1;
}

async function startVarn(port, env) {
  const proc = spawn(built("VARN_BIN", "varn"), [String(port)], {
    cwd: root, stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, VARN_SECRET: "e2e-dev-secret", ...env },
  });
  proc.console = "";
  proc.stdout.on("data", (d) => { proc.console += d; });
  await waitListening(port, proc);
  return proc;
}

function stop(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null) return resolve();
    proc.on("exit", resolve);
    proc.kill("SIGKILL");
  });
}

test("development mode: reload, style swap, error pages, restart", async () => {
  const port = await freePort();
  let varn = await startVarn(port, { VARN_DEV: "1" });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
    const mark = () => page.evaluate(() => { window.varnMarker = 1; });
    const marked = () => page.evaluate(() => window.varnMarker === 1);

    // A template edit: the page reloads by itself within a second.
    await mark();
    let started = Date.now();
    edit("<h1>Varn</h1>", "<h1>Varn, edited</h1>");
    await page.waitForFunction(() => document.querySelector("h1")?.textContent === "Varn, edited",
                               null, { timeout: 1000 });
    console.log(`template edit shown after ${Date.now() - started} ms`);
    assert.equal(await marked(), false, "the page was reloaded");

    // A style edit: the sheet is swapped, the page stays.
    await mark();
    started = Date.now();
    edit(".lead { color: #4a5468;", ".lead { color: rgb(1, 2, 3);");
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector(".lead")).color === "rgb(1, 2, 3)", null,
      { timeout: 2000 });
    console.log(`style edit shown after ${Date.now() - started} ms`);
    assert.equal(await marked(), true, "the page was not reloaded");

    // A template syntax error, then a missing partial: each shows the error page at the source
    // line, on the console too; the fix brings the page back.
    const failures = [
      { from: "{{Brom}}", to: "{{Brom}", title: "Template error" },
      { from: 'src="/app/part/nav.tpl"', to: 'src="/app/part/missing.tpl"', title: "Generator error" },
    ];
    for (const f of failures) {
      edit(f.from, f.to);
      const where = `app/route/home/index.tpl:${lineOf(f.to)}`;
      await page.waitForSelector("#varn-dev-error", { timeout: 2000 });
      assert.equal(await page.locator("#varn-dev-error h1").textContent(), f.title);
      assert.ok((await page.locator(".location").textContent()).endsWith(where), where);
      assert.match(await page.locator(".source mark").textContent(), new RegExp(`\\| .*${f.to.slice(0, 8)}`));
      await page.waitForFunction(() => true);  // let the console catch up
      assert.ok(varn.console.includes(`${f.title}: `) && varn.console.includes(where), varn.console);
      edit(f.to, f.from);
      await page.waitForSelector("#brom i", { timeout: 2000 });
    }

    // A restart on the same port: the page finds the new server and reloads.
    await mark();
    await stop(varn);
    varn = await startVarn(port, { VARN_DEV: "1" });
    await page.waitForFunction(() => window.varnMarker !== 1, null, { timeout: 5000 });
    await page.waitForSelector("#brom i");
  } finally {
    await browser.close();
    await stop(varn);
  }
});

test("production: no development script, no events route", async () => {
  const port = await freePort();
  const varn = await startVarn(port, {});
  try {
    const res = await fetch(`http://127.0.0.1:${port}/`);
    const body = await res.text();
    assert.equal(res.status, 200);
    assert.ok(body.includes("<h1 ") && !body.includes("data-varn-dev") && !body.includes("EventSource"));
    assert.equal((await fetch(`http://127.0.0.1:${port}/_varn/events`)).status, 404);
  } finally {
    await stop(varn);
  }
});
