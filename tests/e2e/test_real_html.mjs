// Real HTML through the generator: documentation pages that a Debian package ships (installed by
// scripts/install-deps.sh) become component templates; Chromium's HTML parser then reads each
// original and its generated twin, and the two documents must be equal except for the component
// class on the elements, the moved scripts with their loading tags and the removed style element.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, built } from "./browser.mjs";

// Sphinx pages of libjansson-doc (inline and src scripts, many classed elements) and Texinfo
// pages of flex-doc (single-quoted attributes, a style sheet inside a comment). REAL_HTML_DIR
// names another folder instead.
const sources = process.env.REAL_HTML_DIR ? [[process.env.REAL_HTML_DIR, "REAL_HTML_DIR"]] : [
  ["/usr/share/doc/libjansson-dev/html", "libjansson-doc"],
  ["/usr/share/doc/flex-doc/html", "flex-doc"],
];
const maxPages = Number(process.env.REAL_HTML_PAGES || 20);

function samplePages(docs) {
  const all = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.html?$/.test(e.name)) all.push(p);
    }
  };
  walk(docs);
  // An even spread over the whole set when there are more than maxPages.
  const step = Math.max(1, all.length / maxPages);
  const picked = [];
  for (let k = 0; k < all.length && picked.length < maxPages; k += step) picked.push(all[Math.floor(k)]);
  return picked;
}

// Runs in the page: both texts through Chromium's HTML parser (no scripts run), the generator's
// changes taken back out of the twin and their counterparts out of the original, then the two
// serialised. Returns what differs, the component class and the texts of the moved scripts.
function compareInBrowser({ original, twin }) {
  const parse = (s) => new DOMParser().parseFromString(s, "text/html");
  const a = parse(original);
  const b = parse(twin);
  // The class the generator added: the last class of the twin's body (or of its first element
  // with a class), since every element that the generator touched got it last.
  const classed = b.body.hasAttribute("class") ? b.body : b.querySelector("[class]");
  const cls = classed ? classed.getAttribute("class").trim().split(/\s+/).pop() : "";

  const loaders = [...b.querySelectorAll("script")].filter((s) =>
    (s.getAttribute("src") || "").startsWith("/app/pub/gen/" + cls));
  const loaderSrcs = loaders.map((s) => s.getAttribute("src"));
  loaders.forEach((s) => s.remove());
  // Class values compare as lists: appending the class may leave a blank where one stood before.
  const classes = (doc, drop) => {
    for (const el of doc.querySelectorAll("[class]")) {
      const list = el.getAttribute("class").split(/[ \t\n\f\r]+/).filter((c) => c && c !== drop);
      if (list.length) el.setAttribute("class", list.join(" "));
      else el.removeAttribute("class");
    }
  };
  classes(b, cls);

  // A script is moved when it has no inline or src value and is JavaScript, as the browser runs it.
  const jsTypes = new Set(["", "application/ecmascript", "application/javascript",
    "application/x-ecmascript", "application/x-javascript", "text/ecmascript", "text/javascript",
    "text/javascript1.0", "text/javascript1.1", "text/javascript1.2", "text/javascript1.3",
    "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript",
    "text/x-ecmascript", "text/x-javascript", "module"]);
  const moved = [];
  for (const s of [...a.querySelectorAll("script")]) {
    if (s.getAttribute("inline") || s.getAttribute("src")) continue;
    const type = s.hasAttribute("type") ? s.getAttribute("type")
      : s.getAttribute("language") ? "text/" + s.getAttribute("language") : "";
    if (!jsTypes.has(type.trim().toLowerCase())) continue;
    moved.push(s.textContent);
    s.remove();
  }
  const style = a.querySelector("style");
  if (style && style.textContent !== "") style.remove();
  classes(a, "");

  const sa = (a.doctype ? a.doctype.name : "") + a.documentElement.outerHTML;
  const sb = (b.doctype ? b.doctype.name : "") + b.documentElement.outerHTML;
  let at = 0;
  while (at < sa.length && sa[at] === sb[at]) at++;
  return {
    cls,
    loaderSrcs,
    moved,
    elements: a.querySelectorAll("*").length,
    equal: sa === sb,
    diff: sa === sb ? "" : `original: ${sa.slice(Math.max(0, at - 120), at + 120)}\n` +
      `twin:     ${sb.slice(Math.max(0, at - 120), at + 120)}`,
  };
}

test("documentation pages keep their DOM through the generator", async () => {
  const pages = [];
  for (const [docs, pkg] of sources) {
    assert.ok(fs.existsSync(docs), `${docs} is missing: scripts/install-deps.sh installs ${pkg}`);
    const some = samplePages(docs);
    assert.ok(some.length >= 5, `only ${some.length} pages under ${docs}`);
    pages.push(...some);
  }

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "varn-e2e-realhtml-"));
  const browser = await launch();
  try {
    for (const sub of ["app/doc", "app/pub/gen", "app/pub/css"]) fs.mkdirSync(path.join(dir, sub), { recursive: true });
    const names = pages.map((p, k) => `p${String(k).padStart(3, "0")}`);
    pages.forEach((p, k) => fs.copyFileSync(p, path.join(dir, "app/doc", names[k] + ".tpl")));
    const gen = spawnSync(built("VARN_BIN", "varn"), ["0"], {
      cwd: dir, env: { ...process.env, VARN_GENERATE: "only", VARN_SECRET: "e2e" }, encoding: "utf8",
    });
    assert.equal(gen.status, 0, gen.stdout + gen.stderr);
    assert.doesNotMatch(gen.stdout, /ERROR/);

    const page = await browser.context.newPage();
    let movedScripts = 0;
    let elements = 0;
    for (const [k, name] of names.entries()) {
      const original = fs.readFileSync(pages[k], "utf8");
      const twin = fs.readFileSync(path.join(dir, "app/doc", name + ".gen.tpl"), "utf8");
      const r = await page.evaluate(compareInBrowser, { original, twin });
      assert.ok(r.equal, `${pages[k]}:\n${r.diff}`);
      assert.match(r.cls, /^[A-Za-z]{8}$/, pages[k]);
      // One loading tag per moved script, in order, each file holding that script's text.
      assert.equal(r.loaderSrcs.length, r.moved.length, pages[k]);
      r.loaderSrcs.forEach((src, n) => {
        assert.equal(src, `/app/pub/gen/${r.cls}${n}.gen.js`);
        const file = fs.readFileSync(path.join(dir, src.slice(1)), "utf8");
        assert.ok(file.includes(r.moved[n]), `${pages[k]}: ${src} lacks the script's text`);
      });
      movedScripts += r.moved.length;
      elements += r.elements;
    }
    console.log(`# ${pages.length} pages from ${sources.map((s) => s[1]).join(", ")}: ` +
      `${elements} elements, ${movedScripts} scripts moved`);
    assert.ok(elements > 100, "too little markup to tell anything");
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
