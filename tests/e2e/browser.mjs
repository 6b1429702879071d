// Shared by the browser tests: headless Chromium from PATH, a fresh profile, a local server.
import { chromium } from "playwright-core";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

// The browser: $CHROMIUM, else the first chromium on PATH (users' browsers live in many places).
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error("chromium not found on PATH (set CHROMIUM)");
}

// Starts Chromium with a new empty profile. The sandbox is turned off only for root, where
// Chromium will not start with it.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "varn-e2e-profile-"));
  const root = process.getuid?.() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !root,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Serves fixed bodies by path on a free loopback port; resolves to its base URL and server.
export function serve(pages) {
  const server = http.createServer((req, res) => {
    const body = pages[req.url.split("?")[0]];
    if (body === undefined) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ base: `http://127.0.0.1:${server.address().port}`, server })));
}

// The repository root and the build directory of the binaries under test.
export const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
export function built(envName, fallback) {
  return process.env[envName] || path.join(repo, "build", fallback);
}

// A loopback port that was free a moment ago.
export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Resolves once something accepts connections on port; fails when proc exits first.
export async function waitListening(port, proc) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (proc.exitCode !== null) throw new Error("varn exited with " + proc.exitCode);
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", () => { c.end(); resolve(true); });
      c.on("error", () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("varn did not start listening");
}
