// The demo's accounts and forms in Chromium: signing in through the real form, role-limited
// pages, POST-redirect-GET, an upload's bytes, a cross-site post, and a hostile user name in
// every place the home page shows it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import { launch, built, repo, serve, freePort, waitListening } from "./browser.mjs";

const SECRET = "e2e-accounts-secret";
let varn, browser, base;

before(async () => {
  const port = await freePort();
  varn = spawn(built("VARN_BIN", "varn"), [String(port)], {
    cwd: repo, stdio: "ignore", env: { ...process.env, VARN_SECRET: SECRET },
  });
  browser = await launch();
  await waitListening(port, varn);
  base = `http://127.0.0.1:${port}`;
});

after(async () => {
  await browser.close();
  varn.kill();
});

async function freshPage() {
  const page = await browser.context.newPage();
  await browser.context.clearCookies();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.errors = errors;
  return page;
}

async function signIn(page, name, password) {
  await page.goto(`${base}/signin`);
  await page.fill('input[name="name"]', name);
  await page.fill('input[name="password"]', password);
  await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
}

test("sign in through the form, the members page, 403 on /admin, sign out", async () => {
  const page = await freshPage();
  await signIn(page, "ann", "wrong password");
  assert.equal(await page.locator("#signin-error").textContent(), "Unknown name or wrong password.");

  await signIn(page, "ann", "ann-demo-pass");
  assert.equal(new URL(page.url()).pathname, "/");
  assert.equal(await page.locator("#user").textContent(), "ann");
  assert.deepEqual(await page.locator(".role").allTextContents(), ["Member", "Everyone"]);

  const members = await page.goto(`${base}/members`);
  assert.equal(members.status(), 200);
  assert.equal(await page.locator("#member").textContent(), "ann");

  const admin = await page.goto(`${base}/admin`);
  assert.equal(admin.status(), 403);
  assert.equal(await page.locator("#forbidden h1").textContent(), "No Access");

  await page.goto(`${base}/`);
  await Promise.all([page.waitForNavigation(), page.click("#signout")]);
  assert.equal(await page.locator("#user").textContent(), "Guest");
  assert.equal((await page.goto(`${base}/members`)).status(), 403);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("POST-redirect-GET: reloading the list after adding posts nothing again", async () => {
  const page = await freshPage();
  await page.goto(`${base}/notes`);
  const text = "note " + crypto.randomUUID();
  await page.fill('input[name="text"]', text);
  const methods = [];
  page.on("request", (r) => { if (r.isNavigationRequest()) methods.push(r.method()); });
  await Promise.all([page.waitForNavigation(), page.click("#add")]);
  assert.equal(new URL(page.url()).pathname, "/notes");
  assert.deepEqual(methods, ["POST", "GET"]);  // the 303 was followed with a GET
  const count = async () => (await page.locator("#notes li").allTextContents()).filter((t) => t === text).length;
  assert.equal(await count(), 1);
  methods.length = 0;
  await page.reload();
  assert.deepEqual(methods, ["GET"]);
  assert.equal(await count(), 1);
  await page.close();
});

test("a file uploaded through the form comes back byte for byte", async () => {
  const page = await freshPage();
  await page.goto(`${base}/notes`);
  // Every byte value, and the bytes a multipart body uses to frame its parts.
  const bytes = Buffer.concat([Buffer.from([...Array(256).keys()]), Buffer.from("\r\n--\r\n\0end"),
                               crypto.randomBytes(4096)]);
  await page.setInputFiles('#upload input[type="file"]', { name: "data.bin", mimeType: "application/octet-stream", buffer: bytes });
  const back = await page.evaluate(async () => {
    const form = document.getElementById("upload");
    const res = await fetch(form.action, { method: "POST", body: new FormData(form) });
    return { status: res.status, bytes: Array.from(new Uint8Array(await res.arrayBuffer())) };
  });
  assert.equal(back.status, 200);
  assert.ok(Buffer.from(back.bytes).equals(bytes), `${back.bytes.length} bytes back of ${bytes.length}`);
  await page.close();
});

test("a form on another site posting to the demo is refused", async () => {
  const other = await serve({
    "/attack.html": `<!DOCTYPE html><form id="f" method="post" action="${base}/notes">
      <input name="text" value="planted"></form><script>document.getElementById("f").submit()</script>`,
  });
  try {
    const page = await freshPage();
    const refused = page.waitForResponse((r) => r.url() === `${base}/notes` && r.request().method() === "POST");
    await page.goto(`${other.base}/attack.html`);
    assert.equal((await refused).status(), 403);
    await page.goto(`${base}/notes`);
    assert.deepEqual((await page.locator("#notes li").allTextContents()).filter((t) => t === "planted"), []);
    await page.close();
  } finally {
    other.server.close();
  }
});

function b64url(buf) {
  return Buffer.from(buf).toString("base64url");
}

// A token as the server signs them, with any payload.
function mint(payload) {
  const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" })) + "." + b64url(JSON.stringify(payload));
  return head + "." + b64url(crypto.createHmac("sha256", SECRET).update(head).digest());
}

test("a hostile user name shows as text in all four places and runs nothing", async () => {
  const name = `Q"uo'te <b>x</b> </script><script>window.pwned=1</script> \u2028<img src=x onerror=window.pwned=2> &amp;`;
  const expires = new Date(Date.now() + 3600e3).toISOString();
  const page = await freshPage();
  await browser.context.addCookies([{
    name: "VarnToken", value: mint({ User_id: 9, User_name: name, Roles: ["Member", "Everyone"], Expires: expires }),
    url: base,
  }]);
  const dialogs = [];
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
  await page.goto(`${base}/`, { waitUntil: "load" });
  assert.equal(await page.locator("#user").textContent(), name);
  assert.equal(await page.locator("#user").getAttribute("title"), name);
  const href = await page.locator("#user-link").getAttribute("href");
  assert.equal(new URL(href, base).searchParams.get("user"), name);
  assert.equal(await page.evaluate(() => window.varnUser), name);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator("#user b, #user img, body > img").count(), 0);
  // The inline script stayed in the page and ran after the assignment.
  assert.equal(await page.locator("#inline").textContent(), "ran inline");
  assert.deepEqual(page.errors, []);
  assert.deepEqual(dialogs, []);
  await page.close();
});
