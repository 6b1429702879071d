// Smoke test: the demo application started as users start it, its home page in Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { launch, built, repo, freePort, waitListening } from "./browser.mjs";

test("the home page loads and renders its template", async () => {
  const port = await freePort();
  const varn = spawn(built("VARN_BIN", "varn"), [String(port)], { cwd: repo, stdio: "ignore" });
  const browser = await launch();
  try {
    await waitListening(port, varn);
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const res = await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
    assert.equal(res.status(), 200);
    assert.equal(await page.title(), "Varn");
    // Brom's trusted markup is inserted as markup; without a token the session is the guest's.
    assert.equal(await page.locator("#brom i").textContent(), "brom brom");
    assert.equal(await page.locator("#user").textContent(), "Guest");
    assert.deepEqual(await page.locator(".role").allTextContents(), ["Guest", "Everyone"]);
    // The generated page's own script ran from its generated file.
    await page.waitForFunction(() => document.getElementById("plain").textContent !== "not run");
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    varn.kill();
  }
});
