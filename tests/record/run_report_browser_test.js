// The run report's page in a real headless Chromium, opened from disk as a
// lab would: every plot drawn with data, the replay playing, pausing,
// changing speed and scrubbing, nothing requested from anywhere but the
// file itself, no console errors, and the recording's hostile text shown
// as text (no script breakout).
//
// The page's own parts besides: the robot table (the slowest first, sorted
// by a click), the phase band under every time plot, the live view's
// colours for the same addresses (from view/web/draw.js itself), and the
// data inflated from its gzipped embedding into a replay that puts the
// robots where the run had them.
//
// node run_report_browser_test.js RECORD_WRITER RUN_REPORT NODE_MODULES OUTPUT_DIR
"use strict";

const { test } = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const zlib = require("node:zlib");
const { pathToFileURL } = require("node:url");

const [writerPath, reportPath, nodeModules, outputDir] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));
// The live view's drawing, whose colour of an address the report must use.
const { ViewDraw } = require(path.join(__dirname, "..", "..", "view", "web", "draw.js"));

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
    // Each step's slowest robot named over its dot: 13 (2.0 s), 12 (1.6 s; 13 never came), 13 (3.0 s).
    assert.deepStrictEqual(await page.evaluate(() => [...document.querySelectorAll("#plot-steps text.slowest")]
      .map((t) => t.textContent)), ["13", "12", "13"]);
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

  await t.test("the data is embedded compressed and the page inflates it", async () => {
    const element = await page.evaluate(() => {
      const e = document.getElementById("run-data");
      return { type: e.type, text: e.textContent };
    });
    assert.strictEqual(element.type, "application/gzip+base64");
    assert.match(element.text, /^[A-Za-z0-9+/=]+$/, "base64 only");
    const inflated = zlib.gunzipSync(Buffer.from(element.text, "base64"));
    assert.ok(inflated.length > 2 * element.text.length, `${element.text.length} bytes of base64 for ${inflated.length} of JSON`);
    assert.deepStrictEqual(JSON.parse(inflated.toString()).robots, [11, 12, 13]);
  });

  await t.test("the robot table: every robot, the slowest first, sorted by a click", async () => {
    const rows = () => page.evaluate(() => [...document.querySelectorAll("#robots tbody tr")].map((tr) =>
      ({ address: Number(tr.dataset.address), cells: [...tr.children].map((td) => td.textContent) })));
    const heads = await page.evaluate(() => [...document.querySelectorAll("#robots thead th")].map((th) => th.textContent));
    const at = (name) => heads.indexOf(name);
    for (const name of ["robot", "arrivals", "mean [s]", "worst [s]", "missed steps", "path", "closest approach", "lost [s]",
      "blocked [s]"]) assert.ok(at(name) >= 0, `a column ${name}: ${heads}`);
    // 13 missed step 2; the others missed none and their worst arrival
    // orders them: 12 (1.6 s in step 2), then 11 (1.2 s in step 2).
    let table = await rows();
    assert.deepStrictEqual(table.map((r) => r.address), [13, 12, 11]);
    assert.strictEqual(table[0].cells[at("missed steps")], "1");
    assert.strictEqual(table[0].cells[at("arrivals")], "2", "13 never reached its second point");
    assert.match(table[0].cells[at("worst [s]")], /^3\.0\d \(step 3\)$/);
    assert.match(table[1].cells[at("worst [s]")], /^1\.6\d \(step 2\)$/);
    // The contact: 12 stood 15 px (3.4 cm at 0.225 cm/px) from 11 at 4.5 s.
    assert.match(table[1].cells[at("closest approach")], /^3\.4 cm \(15\.0 px\) to 11 at 4\.5 s$/);
    assert.match(table[0].cells[at("path")], / cm \(\d+\.\d px\)$/, "centimetres with pixels beside");

    await page.click("#robots thead th:nth-child(" + (at("lost [s]") + 1) + ") button");
    table = await rows();
    assert.strictEqual(table[0].address, 13, "13 was lost 0.6 s, the others never");
    assert.strictEqual(table[0].cells[at("lost [s]")], "0.6");
    assert.strictEqual(await page.getAttribute(`#robots thead th:nth-child(${at("lost [s]") + 1})`, "aria-sort"), "descending");
    await page.click("#robots thead th:nth-child(" + (at("lost [s]") + 1) + ") button");
    table = await rows();
    assert.strictEqual(table[2].address, 13, "a second click sorts the other way");
    await page.click("#robots thead th:nth-child(" + (at("robot") + 1) + ") button");
    assert.deepStrictEqual((await rows()).map((r) => r.address), [11, 12, 13]);
  });

  await t.test("a phase band under every time plot", async () => {
    for (const id of ["plot-distance", "plot-separation", "plot-rate"]) {
      const spans = await page.evaluate((plot) => [...document.querySelectorAll(`#${plot} rect.phase`)].map((r) =>
        ({ phase: r.dataset.phase, x: Number(r.getAttribute("x")), w: Number(r.getAttribute("width")) })), id);
      assert.deepStrictEqual(spans.map((s) => s.phase),
        ["identifying", "calibrating", "driving", "halted", "driving", "halted", "driving"], id);
      // In time order, each where the one before ended, together the whole run.
      for (let k = 1; k < spans.length; ++k) assert.ok(Math.abs(spans[k].x - (spans[k - 1].x + spans[k - 1].w)) < 1.5, `${id} ${k}`);
      const whole = spans[spans.length - 1].x + spans[spans.length - 1].w - spans[0].x;
      // The first halt: 8.0 to 8.5 s of 14.1, in a plot 580 units wide.
      assert.ok(Math.abs(spans[3].w / whole - 0.5 / 14.1) < 0.01, `${id}: the silent tracker ${spans[3].w} of ${whole}`);
    }
  });

  await t.test("each robot in the live view's colour of its address", async () => {
    const seen = await page.evaluate(() => {
      const paint = (e) => getComputedStyle(e).backgroundColor;
      return {
        legend: [...document.querySelectorAll("#legend span")].map((s) => [s.textContent, paint(s.querySelector("i"))]),
        table: [...document.querySelectorAll("#robots tbody tr")].map((tr) => [tr.dataset.address, paint(tr.querySelector("i"))]),
        paths: [...document.querySelectorAll("#plot-paths polyline.path")].map((p) => [p.dataset.robot, p.getAttribute("stroke")]),
      };
    });
    const css = async (colour) => page.evaluate((c) => {
      const probe = document.createElement("i");
      probe.style.backgroundColor = c;
      document.body.appendChild(probe);
      const out = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return out;
    }, colour);
    assert.deepStrictEqual(seen.legend.map(([name]) => name), ["robot 11", "robot 12", "robot 13"], "the legend by address");
    for (const [name, colour] of seen.legend) assert.strictEqual(colour, await css(ViewDraw.robotColour(Number(name.slice(6)))), name);
    for (const [address, colour] of seen.table) assert.strictEqual(colour, await css(ViewDraw.robotColour(Number(address))), address);
    assert.ok(seen.paths.length >= 3);
    for (const [address, colour] of seen.paths) assert.strictEqual(colour, ViewDraw.robotColour(Number(address)), address);
  });

  await t.test("the replay puts the robots where the run had them", async () => {
    const frameAt = (time) => page.evaluate((t) => {
      const scrub = document.getElementById("scrub");
      for (let k = 0; k <= Number(scrub.max); ++k) {
        scrub.value = String(k);
        scrub.dispatchEvent(new Event("input"));
        if (window.replayShown.time >= t) return window.replayShown;
      }
      return null;
    }, time);
    const where = (shown, address) => shown.robots.find((r) => r.address === address);
    // Before the first step each robot stands on its own point.
    const first = await frameAt(0);
    assert.strictEqual(first.index, 0);
    assert.deepStrictEqual([11, 12, 13].map((a) => [where(first, a).x, where(first, a).y]), [[100, 100], [500, 100], [300, 400]]);
    // 3.5 s: 11 on its first target since 3.1 s; 9.8 s, many frames of
    // changes later: 11 and 12 on their second (since 7.3 s and 7.7 s), 13
    // halfway to its second (500, 100) from its first (100, 100), where it stopped at 8.1 s.
    const early = await frameAt(3.5);
    assert.deepStrictEqual([where(early, 11).x, where(early, 11).y], [500, 100]);
    const late = await frameAt(9.8);
    assert.ok(late.time < 10.1, `still step 2: ${late.time}`);
    assert.deepStrictEqual([where(late, 11).x, where(late, 11).y], [300, 400]);
    assert.deepStrictEqual([where(late, 12).x, where(late, 12).y], [100, 100]);
    assert.deepStrictEqual([where(late, 13).x, where(late, 13).y], [300, 100]);
  });

  await t.test("nothing is requested from anywhere else, and no errors", async () => {
    assert.deepStrictEqual(elsewhere, []);
    assert.deepStrictEqual(problems, []);
  });
});
