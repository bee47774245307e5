// The run report's page in a real headless Chromium, opened from disk as a
// lab would: every plot drawn with data, the replay playing, pausing,
// changing speed and scrubbing, nothing requested from anywhere but the
// file itself, no console errors, and the recording's hostile text shown
// as text (no script breakout).
//
// node run_report_browser_test.js RECORD_WRITER RUN_REPORT NODE_MODULES OUTPUT_DIR
"use strict";

const { test } = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const { pathToFileURL } = require("node:url");

const [writerPath, reportPath, nodeModules, outputDir] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch (e) { /* next */ }
  }
  return "";
}

test("the run report in a browser", async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "run-report-"));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const recording = path.join(work, "run.jsonl.zst");
  const pagePath = path.join(work, "report.html");
  execFileSync(writerPath, ["synthetic", recording]);
  execFileSync(reportPath, [recording, "-o", pagePath]);

  const executablePath = findChromium();
  assert.ok(executablePath, "no Chromium found on PATH (install the chromium package, or set CHROMIUM)");
  const browser = await chromium.launch({ executablePath, args: ["--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"] });
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  const pageUrl = pathToFileURL(pagePath).href;
  const elsewhere = [];
  await page.route("**/*", (route) => {
    const url = route.request().url();
    if (url === pageUrl) return route.continue();
    elsewhere.push(url);
    return route.abort();
  });
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(pageUrl);
  await page.waitForFunction(() => window.reportReady === true, null, { timeout: 10000 });

  await t.test("every plot is drawn with data", async () => {
    const counts = await page.evaluate(() => {
      const marks = (id, selector) => [...document.querySelectorAll(`#${id} ${selector}`)]
        .filter((e) => (e.getAttribute("d") || e.getAttribute("points") || e.getAttribute("cy") || "").length > 0).length;
      return {
        paths: marks("plot-paths", "polyline.path"),
        pathRobots: new Set([...document.querySelectorAll("#plot-paths polyline.path")].map((e) => e.dataset.robot)).size,
        figure: document.querySelectorAll("#plot-paths polygon.figure").length,
        distance: marks("plot-distance", "path.series"),
        separation: marks("plot-separation", "path.series"),
        safety: document.querySelectorAll("#plot-separation line.safety").length,
        arrivals: marks("plot-steps", "circle.arrival"),
        allArrived: document.querySelectorAll("#plot-steps rect.all-arrived").length,
        rate: marks("plot-rate", "path.series"),
        halts: document.querySelectorAll("#plot-rate rect.halt").length,
      };
    });
    assert.ok(counts.paths >= 3, `paths: ${JSON.stringify(counts)}`);
    assert.strictEqual(counts.pathRobots, 3, "a path for each of the three robots");
    assert.strictEqual(counts.figure, 1, "the pattern under the paths");
    assert.strictEqual(counts.distance, 3, "one distance line per robot");
    assert.strictEqual(counts.separation, 1);
    assert.strictEqual(counts.safety, 1, "the safety distance is drawn");
    assert.strictEqual(counts.arrivals, 8, "3 + 2 + 3 robots arrived in the three steps");
    assert.strictEqual(counts.allArrived, 2, "every robot arrived in two steps");
    assert.strictEqual(counts.rate, 1);
    assert.strictEqual(counts.halts, 2, "the silent tracker and the Stop shaded");
    // The silence shows as a dip: a rate point near zero between 8 and 8.5 s.
    const dip = await page.evaluate(() => {
      const d = document.querySelector("#plot-rate path.series").getAttribute("d");
      return d.split(/[ML]/).filter(Boolean).map((p) => p.split(",").map(Number));
    });
    const ys = dip.map(([, y]) => y);
    assert.ok(Math.max(...ys) - Math.min(...ys) > 100, "the rate plot shows the silence");
  });

  await t.test("the summary and the hostile note read as text", async () => {
    assert.match(await page.locator("#sum-steps td").innerText(), /^3, every robot arrived in 2 \(67 %\)$/);
    assert.match(await page.locator("#sum-contacts td").innerText(), /^1 /);
    assert.match(await page.locator("#sum-latency td").innerText(), /median 5\.0 ms, p99 40\.0 ms/);
    assert.strictEqual(await page.evaluate(() => window.broken), undefined, "the note's script ran");
    assert.match(await page.locator("#settings").innerText(), /<\/script><script>window\.broken = 1<\/script><!--/);
    assert.strictEqual(await page.locator("script").count(), 2, "the data and the page's own script, no more");
  });

  await t.test("the replay plays, pauses, changes speed and scrubs", async () => {
    const canvasPixels = () => page.evaluate(() => document.getElementById("replay").toDataURL());
    const shown = () => page.evaluate(() => window.replayShown);
    const first = await shown();
    assert.strictEqual(first.index, 0);
    const before = await canvasPixels();
    await page.selectOption("#speed", "10");
    await page.click("#play");
    await page.waitForFunction(() => window.replayShown.time > 3, null, { timeout: 10000 });
    await page.click("#pause");
    const paused = await shown();
    assert.ok(paused.time > 3, `played to ${paused.time} s`);
    assert.notStrictEqual(await canvasPixels(), before, "the canvas changed while playing");
    await sleep(300);
    assert.strictEqual((await shown()).index, paused.index, "pause holds the frame");

    const last = await page.evaluate(() => Number(document.getElementById("scrub").max));
    assert.ok(last > 60, `${last + 1} frames: about one each 0.2 s of the 14 s run`);
    await page.locator("#scrub").fill(String(Math.floor(last * 0.6)));
    const scrubbed = await shown();
    assert.strictEqual(scrubbed.index, Math.floor(last * 0.6));
    assert.ok(scrubbed.time > 8 && scrubbed.time < 9, `60 % of the run is about 8.5 s, not ${scrubbed.time}`);
    assert.match(await page.locator("#replay-phase").innerText(), /driving|halted/);
    await page.locator("#scrub").fill(String(last));
    assert.ok((await shown()).time > 13.9, "the scrubber reaches the end");
    await page.screenshot({ path: path.join(outputDir, "run-report.png"), fullPage: true });
  });

  await t.test("nothing is requested from anywhere else, and no errors", async () => {
    assert.deepStrictEqual(elsewhere, []);
    assert.deepStrictEqual(problems, []);
  });
});
