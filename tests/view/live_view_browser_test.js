// The live view in a real headless Chromium, against the real arena-sim and
// the real position-controller: what the page shows, how often, what it
// loads, and what Stop and Resume do to the simulated robots.
//
// node live_view_browser_test.js ARENA_SIM POSITION_CONTROLLER NODE_MODULES OUTPUT_DIR
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");

const [simPath, controllerPath, nodeModules, outputDir] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));
const addresses = [2001, 2002, 2003, 2004];
const children = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "live-view-"));
const tracePath = path.join(work, "trace.csv");

after(() => {
  for (const c of children) c.kill("SIGTERM");
});

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// Starts a program and resolves once its output matches pattern.
function start(file, args, env, pattern, timeoutMs) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  let out = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(file)} did not print ${pattern}: ${out}`)), timeoutMs);
    const onData = (d) => {
      out += d.toString();
      const m = out.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m, output: () => out });
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.on("exit", (code) => reject(new Error(`${path.basename(file)} ended (${code}): ${out}`)));
  });
}

// The simulator's trace: time, address and executed wheel speeds per row.
function trace() {
  return fs.readFileSync(tracePath, "utf8").trim().split("\n").slice(1).map((line) => {
    const f = line.split(",");
    return { time: Number(f[0]), address: Number(f[2]), left: Number(f[9]), right: Number(f[10]) };
  }).filter((r) => Number.isFinite(r.right));
}
const simNow = () => { const rows = trace(); return rows.length ? rows[rows.length - 1].time : 0; };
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

test("the live view in a browser", async (t) => {
  const sim = await start(simPath, ["--tracker-port", "0", "--link-port", "0", "--seed", "31", "--trace", tracePath],
    {}, /tracker ([0-9.]+:[0-9]+); link ([0-9.]+:[0-9]+)/, 10000);
  const [, tracker, link] = sim.match;
  const controller = await start(controllerPath,
    ["--addresses", addresses.join(","), "--tracker", tracker, "--view", "0", "--duration", "120"],
    { ROBOTLINK_GATEWAY: link }, /view: (http:\/\/[0-9.]+:[0-9]+)\/\?token=([0-9a-f]+)/, 10000);
  const [, origin, token] = controller.match;
  assert.ok(token.length >= 32, "a token of at least 128 bits");

  const executablePath = findChromium();
  assert.ok(executablePath, "no Chromium found on PATH (install the chromium package, or set CHROMIUM)");
  let browser;
  try {
    browser = await chromium.launch({ executablePath, args: ["--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"] });
  } catch (e) {
    assert.fail(`Chromium at ${executablePath} could not start: ${e.message}`);
  }
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const requested = [];
  page.on("request", (r) => requested.push(r.url()));
  await page.goto(`${origin}/?token=${token}`);

  await t.test("shows every robot's address once driving", async () => {
    for (let k = 0; k < 600 && !/speed factor/.test(controller.output()); ++k) await sleep(100);
    for (const a of addresses) {
      await page.locator("#robots tbody td", { hasText: String(a) }).first().waitFor({ timeout: 15000 });
    }
    await page.locator("#phase", { hasText: "driving" }).waitFor({ timeout: 15000 });
  });

  await t.test("receives at least 25 updates a second", async () => {
    const before = await page.evaluate(() => window.viewUpdates);
    await sleep(2000);
    const updates = (await page.evaluate(() => window.viewUpdates)) - before;
    assert.ok(updates >= 50, `${updates} updates in 2 s`);
  });

  await t.test("moves: two screenshots 300 ms apart differ", async () => {
    const first = await page.screenshot();
    await sleep(300);
    const second = await page.screenshot();
    await page.screenshot({ path: path.join(outputDir, "live-view.png"), fullPage: true });
    assert.ok(!first.equals(second), "the page did not change");
  });

  await t.test("Stop halts every robot within a second, Resume drives again", async () => {
    const stoppedAt = simNow();
    await page.getByRole("button", { name: "Stop" }).click();
    await page.locator("#phase", { hasText: "stopped from the view" }).waitFor({ timeout: 3000 });
    await sleep(2500);
    const held = trace().filter((r) => r.time >= stoppedAt + 1.0);
    assert.ok(held.length > 20, "the simulator kept tracing");
    assert.deepStrictEqual(held.filter(moving), [], "robots moving after Stop");
    assert.match(controller.output(), /Robots stopped from the view/);

    const resumedAt = simNow();
    await page.getByRole("button", { name: "Resume" }).click();
    // A robot already on its target waits for the next step, at most 4 s on.
    let driving = new Set();
    for (let k = 0; k < 80 && driving.size < addresses.length; ++k) {
      await sleep(100);
      driving = new Set(trace().filter((r) => r.time >= resumedAt && moving(r)).map((r) => r.address));
    }
    assert.deepStrictEqual([...driving].sort(), addresses, "every robot drives again");
    await page.locator("#phase", { hasText: "driving" }).waitFor({ timeout: 3000 });
  });

  await t.test("Stop without the token is refused and changes nothing", async () => {
    for (const headers of [{}, { "X-View-Token": "0".repeat(32) }]) {
      const res = await fetch(`${origin}/stop`, { method: "POST", headers });
      assert.strictEqual(res.status, 403);
    }
    const state = await (await fetch(`${origin}/state`)).json();
    assert.strictEqual(state.phase, "driving");
    assert.deepStrictEqual(state.robots.map((r) => r.address).sort(), addresses);
  });

  await t.test("loads nothing from any other host", () => {
    assert.ok(requested.length >= 3, "the page, its script and its style");
    const foreign = requested.filter((u) => new URL(u).origin !== origin);
    assert.deepStrictEqual(foreign, []);
  });

  controller.child.kill("SIGTERM");
  await new Promise((r) => controller.child.once("exit", r));
});
