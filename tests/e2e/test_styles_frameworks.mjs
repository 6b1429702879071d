// Real style sheets through the generator: the whole CSS of two frameworks (npm, pinned in
// package-lock.json) as a component's <style>, compared in Chromium with the page as written.
// The original page with its own sheet and the generated page with app/pub/css/app.gen.css,
// both served for real, must give every element and its ::before/::after the same computed
// style at two widths, and the browser must keep the same rules of each kind.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, serve, built, repo, freePort, waitListening } from "./browser.mjs";

const here = path.join(repo, "tests/e2e");
const require = createRequire(path.join(here, "package.json"));
const frameworks = [
  { name: "bootstrap", css: "bootstrap/dist/css/bootstrap.css" },
  { name: "bulma", css: "bulma/css/bulma.css" },
];
const widths = [1280, 375];
const sheetLink = '<link rel="stylesheet" href="/app/pub/css/app.gen.css">';
// Some differences remain from kept behaviours of the generator; each differing element must
// be explained by one of them. The class on every compound raises the specificity of selectors
// with more compounds above that of later, shorter ones: Bootstrap's `.row > *` (width 100%)
// then wins over `.col-6`, and Bulma's bordered-table rules change, so the share of identical
// elements stays below 99 %. The floors guard what holds today.
const causes = {
  html: "html never carries the class, so rules for every element (*) do not reach it",
  specificity: "the class on every compound raises the selector's specificity",
  media: "media blocks are merged and move after the plain rules",
  both: "specificity and merged media blocks together",
};
const minIdentical = { bootstrap: 0.8, bulma: 0.88 };

function page(name, css, body, head) {
  return `<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">` +
    `<meta name="viewport" content="width=device-width, initial-scale=1">` +
    `<title>${name}</title>${head}<style>${css}</style></head>\n<body>\n${body}</body></html>\n`;
}

// Generates the component in a fresh application root, then serves it with varn: "/" renders
// the generated page, and the static route serves the style sheet.
async function generate(name, template) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "varn-e2e-css-"));
  for (const d of ["app/pub/css", "app/pub/gen", "app/route/home"])
    fs.mkdirSync(path.join(root, d), { recursive: true });
  fs.writeFileSync(path.join(root, "app/route/home/index.tpl"), template);
  const port = await freePort();
  const varn = spawn(built("VARN_BIN", "varn"), [String(port)], {
    cwd: root,
    env: { ...process.env, VARN_SECRET: "e2e-css" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  varn.stdout.on("data", (d) => (out += d));
  varn.stderr.on("data", (d) => (out += d));
  await waitListening(port, varn);
  return {
    base: `http://127.0.0.1:${port}`,
    sheet: fs.readFileSync(path.join(root, "app/pub/css/app.gen.css"), "utf8"),
    output: () => out,
    close() {
      varn.kill();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// In the page: the computed style of html, body and everything in the body, each with its
// ::before and ::after, as one text per element with the properties in name order. A pseudo-
// element without content is not drawn and counts as empty.
function snapshot() {
  for (const a of document.getAnimations()) {  // spinners and the like, frozen at their start
    a.pause();
    a.currentTime = 0;
  }
  const els = [document.documentElement, document.body, ...document.body.querySelectorAll("*")];
  const text = (cs, pseudo) => {
    if (pseudo && (cs.content === "none" || cs.content === "normal")) return "";
    const props = [];
    for (let i = 0; i < cs.length; i++) props.push(cs[i] + ":" + cs.getPropertyValue(cs[i]));
    return props.sort().join(";");
  };
  return els.map((el) => ({
    tag: el.tagName,
    styles: [null, "::before", "::after"].map((p) => text(getComputedStyle(el, p), p)),
  }));
}

// In the page: the rules of every sheet the browser kept, counted by kind at every depth, and
// the distinct conditions of the top-level media blocks.
function ruleCounts() {
  const counts = { style: 0, media: 0, supports: 0, keyframes: 0, fontFace: 0, container: 0 };
  const conditions = new Set();
  const walk = (rules, top) => {
    for (const r of rules) {
      if (r instanceof CSSStyleRule) counts.style++;
      else if (r instanceof CSSMediaRule) {
        counts.media++;
        if (top) conditions.add(r.conditionText);
      } else if (r instanceof CSSSupportsRule) counts.supports++;
      else if (r instanceof CSSKeyframesRule) counts.keyframes++;
      else if (r instanceof CSSFontFaceRule) counts.fontFace++;
      else if (r instanceof CSSContainerRule) counts.container++;
      if (r.cssRules) walk(r.cssRules, false);
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules, true);
  return { counts, conditions: conditions.size };
}

// In the page: its sheet with the media blocks merged per condition and moved after the other
// rules, in the order of each condition's last block, as the generator orders them; for telling
// the causes of a difference apart.
function movedSheet() {
  const plain = [];
  const media = new Map();
  for (const r of document.styleSheets[0].cssRules) {
    if (!(r instanceof CSSMediaRule)) {
      plain.push(r.cssText);
      continue;
    }
    const rules = media.get(r.conditionText) || [];
    media.delete(r.conditionText);  // a Map keeps the order of insertion: now the last
    media.set(r.conditionText, rules);
    for (const inner of r.cssRules) rules.push(inner.cssText);
  }
  let out = plain.join("\n");
  for (const [cond, rules] of media) out += `\n@media ${cond} {\n${rules.join("\n")}\n}`;
  return out;
}

async function load(context, url, width, fn) {
  const p = await context.newPage({ viewport: { width, height: 900 } });
  await p.setViewportSize({ width, height: 900 });
  await p.goto(url, { waitUntil: "load" });
  const result = await p.evaluate(fn);
  await p.close();
  return result;
}

// In the page: a readable name for each element, its tag, id and classes as written.
function names() {
  const els = [document.documentElement, document.body, ...document.body.querySelectorAll("*")];
  return els.map((el, i) => {
    let n = el.tagName.toLowerCase();
    if (el.id) n += "#" + el.id;
    for (const c of el.classList) n += "." + c;
    return `${n} (element ${i})`;
  });
}

function firstDifference(a, b) {
  const pa = new Set(a.split(";")), pb = new Set(b.split(";"));
  const only = (x, y) => [...x].filter((p) => !y.has(p)).join("; ") || "-";
  return `${only(pa, pb)} / ${only(pb, pa)}`;
}

const same = (x, y) => x.styles.every((s, k) => s === y.styles[k]);

for (const fw of frameworks) {
  test(`${fw.name}: the generated page and sheet style every element as the original`, async () => {
    const css = fs.readFileSync(require.resolve(fw.css), "utf8");
    const body = fs.readFileSync(path.join(here, "fixtures/frameworks", fw.name + ".html"), "utf8");
    const original = page(fw.name, css, body, "");
    const gen = await generate(fw.name, page(fw.name, css, body, sheetLink));
    const browser = await launch();
    const local = await serve({ "/original": original });
    try {
      assert.doesNotMatch(gen.output(), /ERROR/);
      const genHtml = await (await fetch(gen.base + "/")).text();
      assert.doesNotMatch(genHtml, /<style/, "the style element is taken out");
      const cls = genHtml.match(/<body class="([a-zA-Z]{8})">/)[1];
      const origUrl = local.base + "/original";

      // The browser keeps the same rules of each kind; media blocks are merged per condition.
      const before = await load(browser.context, origUrl, 1280, ruleCounts);
      const after = await load(browser.context, gen.base + "/", 1280, ruleCounts);
      const { media, ...others } = before.counts;
      const { media: genMedia, ...genOthers } = after.counts;
      assert.deepEqual(genOthers, others, "rules of each kind kept");
      assert.equal(genMedia, before.conditions, "one media block per condition");
      assert.ok(others.style > 1000 && media > 50, JSON.stringify(before.counts));

      // Variants that take kept behaviours out, for naming the cause of a difference: the
      // generated page with the class on html too; that page with the class at no specificity;
      // the original sheet with its media blocks merged and moved as the generator does.
      const where = gen.sheet.replaceAll("." + cls, `:where(.${cls})`);
      const htmlClassed = genHtml.replace("<html", `<html class="${cls}"`);
      const moved = await load(browser.context, origUrl, 1280, movedSheet);
      const variants = await serve({
        "/html": htmlClassed.replace(sheetLink, `<style>${gen.sheet}</style>`),
        "/where": htmlClassed.replace(sheetLink, `<style>${where}</style>`),
        "/moved": original.replace(`<style>${css}</style>`, `<style>${moved}</style>`),
      });
      const elementNames = await load(browser.context, origUrl, 1280, names);

      const report = [], unexplained = [];
      let compared = 0, identical = 0;
      try {
        for (const width of widths) {
          const orig = await load(browser.context, origUrl, width, snapshot);
          const got = await load(browser.context, gen.base + "/", width, snapshot);
          assert.deepEqual(got.map((e) => e.tag), orig.map((e) => e.tag), "same elements");
          assert.ok(orig.length > 150, `${orig.length} elements`);
          const differing = orig.map((_, i) => i).filter((i) => !same(orig[i], got[i]));
          compared += orig.length;
          identical += orig.length - differing.length;
          if (differing.length === 0) continue;
          const load1 = (v) => load(browser.context, variants.base + v, width, snapshot);
          const withHtml = await load1("/html");
          const noSpecificity = await load1("/where");
          const mediaMoved = await load1("/moved");
          for (const i of differing) {
            const k = got[i].styles.findIndex((s, j) => s !== orig[i].styles[j]);
            const what = `${width}px ${elementNames[i]}${["", "::before", "::after"][k]}: ` +
              firstDifference(orig[i].styles[k], got[i].styles[k]);
            if (same(withHtml[i], orig[i])) report.push(`${what} (${causes.html})`);
            else if (same(noSpecificity[i], orig[i])) report.push(`${what} (${causes.specificity})`);
            else if (same(mediaMoved[i], got[i])) report.push(`${what} (${causes.media})`);
            else if (same(noSpecificity[i], mediaMoved[i])) report.push(`${what} (${causes.both})`);
            else unexplained.push(what);
          }
        }
      } finally {
        variants.server.close();
      }
      const share = identical / compared;
      console.log(`# ${fw.name}: ${identical} of ${compared} element styles identical ` +
        `(${(100 * share).toFixed(2)} %), rules ${JSON.stringify(before.counts)}, ` +
        `generated media blocks ${genMedia}`);
      for (const line of report) console.log(`#   ${line}`);
      for (const line of unexplained) console.log(`#   ${line} (unexplained)`);
      assert.deepEqual(unexplained, [], "differences that no kept behaviour explains");
      assert.ok(share >= minIdentical[fw.name], `${(100 * share).toFixed(2)} % identical`);
    } finally {
      local.server.close();
      await browser.close();
      gen.close();
    }
  });
}
