// Hostile values in every escaping context, rendered by the real engine, loaded in Chromium:
// each shows as the text it is and none runs. Execution is detected by hooks on window that
// every payload calls (xss, alert), installed before any script of the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launch, serve, built, repo } from "./browser.mjs";

const here = path.join(repo, "tests/e2e");
const values = JSON.parse(fs.readFileSync(path.join(here, "fixtures/hostile.json"), "utf8"));

// The hooks report to the test process, so that a hit survives the page navigating away.
const hooks = () => {
  window.xss = (n) => window.__report(String(n));
  window.alert = (m) => window.__report("alert:" + m);
};

// Loads the page, then hovers, focuses and clicks every element that has an id, so that
// event-handler and link payloads get their chance too.
async function exercise(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url, { waitUntil: "load" });
  const ids = await page.evaluate(() => [...document.querySelectorAll("[id]")].map((e) => e.id));
  for (const id of ids) {
    const el = page.locator(`[id="${id}"]`);
    if (!(await el.isVisible())) continue;
    await el.hover({ timeout: 2000 }).catch(() => {});
    await el.focus({ timeout: 2000 }).catch(() => {});
    await el.click({ timeout: 2000 }).catch(() => {});
    await page.waitForTimeout(50);
    if (page.url().split("#")[0] !== url) await page.goto(url, { waitUntil: "load" });
  }
  await page.waitForTimeout(200);
  return { page, errors };
}

test("hostile values render as text and execute nothing", async () => {
  const html = execFileSync(built("VARN_RENDER_FIXTURE", "tests/e2e/render_fixture"),
                            ["./fixtures/hostile.html", path.join(here, "fixtures/hostile.json")],
                            { encoding: "utf8" });
  // A control page with one payload inserted raw proves that the hooks see execution.
  const control = `<!DOCTYPE html><p>${values.Text}</p><a id="c" href="${values.URLJavaScript}">c</a>`;
  const { base, server } = await serve({ "/page": html, "/control": control, "/search": "found" });
  const browser = await launch();
  let hits = [];
  try {
    await browser.context.exposeFunction("__report", (n) => hits.push(n));
    await browser.context.addInitScript(hooks);

    await exercise(browser.context, base + "/control");
    const controlHits = hits;
    hits = [];
    assert.ok(controlHits.includes("text-img") && controlHits.includes("url-js"),
              "control payloads ran: " + JSON.stringify(controlHits));

    const { page, errors } = await exercise(browser.context, base + "/page");
    const got = await page.evaluate(() => {
      const q = (id) => document.getElementById(id);
      const attrNames = q("attr-name").getAttributeNames();
      return {
        title: document.title,
        text: q("text").textContent,
        textarea: q("textarea").value,
        trusted: q("trusted") && q("trusted").textContent,
        attrDQ: q("attr-dq").getAttribute("title"),
        attrSQ: q("attr-sq").getAttribute("title"),
        attrUnq: q("attr-unq").getAttribute("title"),
        attrUnqNames: q("attr-unq").getAttributeNames(),
        attrNames,
        urlJS: q("url-js").getAttribute("href"),
        urlData: q("url-data").getAttribute("href"),
        urlUnq: q("url-unq").getAttribute("href"),
        query: new URL(q("url-query").href).searchParams.get("q"),
        srcset: q("srcset").getAttribute("srcset"),
        cssString: getComputedStyle(q("css-string"), "::after").content,
        jsValue, jsString, jsSingle, jsTemplate, jsLineSep, jsLineSepValue,
        jsRegexpWhole: new RegExp("^(?:" + jsRegexp.source + ")$").test(
            "/; xss('js-regexp'); /"),
        got: window.__got,
        comments: [...document.childNodes, ...document.body.childNodes]
            .filter((n) => n.nodeType === Node.COMMENT_NODE).map((n) => n.data),
      };
    });

    assert.deepEqual(hits, [], "payloads ran");
    assert.deepEqual(errors, [], "script errors on the page");
    assert.equal(got.title, values.Title);
    assert.equal(got.text, values.Text);
    assert.equal(got.textarea, values.Textarea);
    assert.equal(got.trusted, "trusted markup", "trusted HTML is inserted as markup");
    assert.equal(got.attrDQ, values.AttrDQ);
    assert.equal(got.attrSQ, values.AttrSQ);
    assert.equal(got.attrUnq, values.AttrUnquoted);
    assert.deepEqual(got.attrUnqNames, ["id", "title"]);
    assert.ok(!got.attrNames.some((n) => n.startsWith("on") || n === "autofocus"),
              "attribute names: " + got.attrNames);
    assert.equal(got.urlJS, "#ZgotmplZ");
    assert.equal(got.urlData, "#ZgotmplZ");
    assert.equal(got.urlUnq, "#ZgotmplZ");
    assert.equal(got.query, values.URLQuery);
    assert.equal(got.srcset, "#ZgotmplZ, #ZgotmplZ");
    assert.ok(got.cssString.includes("</style><script>xss('css-string')</script>"), got.cssString);
    assert.equal(got.jsValue, values.JSValue);
    assert.equal(got.jsString, values.JSString);
    assert.equal(got.jsSingle, values.JSString);
    assert.equal(got.jsTemplate, values.JSTemplate);
    assert.equal(got.jsLineSep, values.JSLineSep);
    assert.equal(got.jsLineSepValue, values.JSLineSep);
    assert.ok(got.jsRegexpWhole, "the regexp matches the value literally");
    assert.equal(got.got.handler, values.Handler);
    assert.equal(got.got["handler-str"], values.HandlerString);
    assert.deepEqual(got.comments.map((c) => c.trim()), [""], "comment output is dropped");
  } finally {
    await browser.close();
    server.close();
  }
});
