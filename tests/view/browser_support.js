// What the live view's browser tests share: starting the real programs,
// the simulator's trace, Chromium, a log of every state an update stream
// carries (deltas merged as the page merges them), what a page reports as
// wrong, and the screenshots (also into docs/ when VIEW_SHOTS_DIR says so).
"use strict";

const assert = require("node:assert");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const children = [];
function stopChildren() {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill("SIGTERM");
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// Starts a program and resolves once its output matches pattern.
function start(file, args, env, pattern, timeoutMs, stdin = "ignore") {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: [stdin, "pipe", "pipe"] });
  children.push(child);
  let out = "";
  const exited = new Promise((r) => child.once("exit", r));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(file)} did not print ${pattern}: ${out}`)), timeoutMs);
    const onData = (d) => {
      out += d.toString();
      const m = out.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m, output: () => out, exited });
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.once("exit", (code) => reject(new Error(`${path.basename(file)} ended (${code}): ${out}`)));
  });
}

// arena-sim on free ports: {sim, tracker, link, addresses}.
async function startSim(simPath, args) {
  const sim = await start(simPath, ["--tracker-port", "0", "--link-port", "0", ...args], {},
    /robots ([0-9,]+); tracker ([0-9.]+:[0-9]+); link ([0-9.]+:[0-9]+)/, 10000);
  const [, addresses, tracker, link] = sim.match;
  return { sim, tracker, link, addresses: addresses.split(",").map(Number) };
}

// The controller with its view on a free port: {controller, origin, token}.
async function startController(controllerPath, world, args) {
  const controller = await start(controllerPath,
    ["--addresses", world.addresses.join(","), "--tracker", world.tracker, "--view", "0", ...args],
    { ROBOTLINK_GATEWAY: world.link }, /view: (http:\/\/[0-9.]+:[0-9]+)\/\?token=([0-9a-f]+)/, 10000, "pipe");
  const [, origin, token] = controller.match;
  return { controller, origin, token };
}

// The simulator's trace: time, address and executed wheel speeds per row.
function readTrace(tracePath) {
  return fs.readFileSync(tracePath, "utf8").trim().split("\n").slice(1).map((line) => {
    const f = line.split(",");
    return { time: Number(f[0]), address: Number(f[2]), left: Number(f[9]), right: Number(f[10]) };
  }).filter((r) => Number.isFinite(r.right));
}
const moving = (r) => r.left !== 0 || r.right !== 0;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch (e) { /* next */ }
  }
  return "";
}

async function launch(chromium) {
  const executablePath = findChromium();
  assert.ok(executablePath, "no Chromium found on PATH (install the chromium package, or set CHROMIUM)");
  return chromium.launch({ executablePath, args: ["--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"] });
}

// The page's merge of an update (view/web/app.js applyUpdate), for a log
// that keeps every state a stream carried.
function merge(state, update) {
  if (update.kind !== "delta") return update;
  if (!state || update.base !== state.seq) return null;
  const { kind, base, robots = [], removed = [], ...scalars } = update;
  const next = { ...state, ...scalars };
  const gone = new Set(removed);
  const byAddress = new Map(state.robots.filter((r) => !gone.has(r.address)).map((r) => [r.address, { ...r }]));
  for (const r of robots) byAddress.set(r.address, Object.assign(byAddress.get(r.address) || {}, r));
  next.robots = [...byAddress.values()];
  return next;
}

// Every state an update stream of origin carries, with when it came:
// entries of {at, state}, and waitFor(predicate on a state).
function stateLog(origin) {
  const log = { entries: [], kinds: new Map() };
  const done = new AbortController();
  let state = null;
  (async () => {
    const res = await fetch(`${origin}/events`, { signal: done.signal });
    const decoder = new TextDecoder();
    let text = "";
    for await (const chunk of res.body) {
      text += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = text.indexOf("\n\n")) >= 0) {
        const event = text.slice(0, end);
        text = text.slice(end + 2);
        if (!event.startsWith("data: ")) continue;
        const update = JSON.parse(event.slice(6));
        log.kinds.set(update.seq, update.kind);
        const next = merge(state, update);
        if (!next) continue;
        state = next;
        log.entries.push({ at: Date.now(), state });
      }
    }
  })().catch(() => {});
  log.stop = () => done.abort();
  log.latest = () => (log.entries.length ? log.entries[log.entries.length - 1].state : null);
  log.waitFor = async (predicate, timeoutMs, what) => {
    const until = Date.now() + timeoutMs;
    for (let from = 0; Date.now() < until; await sleep(50)) {
      for (; from < log.entries.length; ++from) if (predicate(log.entries[from].state)) return log.entries[from];
    }
    const last = log.latest();
    assert.fail(`no state ${what || predicate} within ${timeoutMs} ms; last: ${last && `${last.phase}: ${last.reason}`}`);
  };
  return log;
}

// Uncaught errors and console errors of a page. The browser's own notes of
// requests that failed are kept apart: a page whose controller has gone sees
// its requests refused, and one with another run's token hears 403 when it
// asks whether the token is valid.
function watchProblems(page) {
  const problems = { errors: [], network: [] };
  page.on("pageerror", (e) => problems.errors.push(`uncaught: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    const network = /^Failed to load resource: (net::ERR_|the server responded with a status of 403)/.test(m.text());
    (network ? problems.network : problems.errors).push(m.text());
  });
  return problems;
}

// A screenshot into the test's folder and, with VIEW_SHOTS_DIR set, as
// docs/view-NAME.png for the documentation.
async function shot(page, outputDir, name) {
  await page.screenshot({ path: path.join(outputDir, `view-${name}.png`) });
  if (process.env.VIEW_SHOTS_DIR) await page.screenshot({ path: path.join(process.env.VIEW_SHOTS_DIR, `view-${name}.png`) });
}

// Where the page puts things, for the tests that click and measure.
const box = (page, selector) => page.locator(selector).first().boundingBox();
const tableRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll("#robots tbody tr")].map((tr) => Object.fromEntries(
    [...tr.children].map((td) => [td.dataset.col, td.textContent]))));
// The CSS pixel where robot address is drawn, in page coordinates.
const robotOnPage = (page, address) => page.evaluate((a) => {
  const r = viewState.robots.find((x) => x.address === a);
  const t = ViewDraw.transformFor(canvas, viewport, frame);  // the page's frame, as the state gives it
  const [sx, sy] = t.toCanvas(r.x, r.y);
  const ratio = canvas.width / canvas.clientWidth;
  const b = canvas.getBoundingClientRect();
  return { x: b.left + sx / ratio, y: b.top + sy / ratio };
}, address);
// Whether any two of the labels drawn last overlap.
const overlappingLabels = (labels) => {
  const hits = [];
  for (let i = 0; i < labels.length; ++i) {
    for (let j = i + 1; j < labels.length; ++j) {
      const a = labels[i], b = labels[j];
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) hits.push([a.address, b.address]);
    }
  }
  return hits;
};

// What a test of one view starts with: the update stream's log, Chromium
// and a 1280 x 900 page watched for problems, each closed after test t. The
// page is not opened yet, so the test can listen to it first.
async function openView(t, chromium, origin) {
  const log = stateLog(origin);
  t.after(() => log.stop());
  const browser = await launch(chromium);
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  return { log, browser, page, problems: watchProblems(page) };
}

module.exports = { sleep, start, startSim, startController, readTrace, moving, launch, merge, stateLog, watchProblems, openView,
  shot, box, tableRows, robotOnPage, overlappingLabels, stopChildren };
