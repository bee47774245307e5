// The live view in a real headless Chromium, against the real arena-sim and
// the real position-controller: what the page shows, how often, what it
// loads, and what Stop and Resume do to the simulated robots. Then the page
// past 12 robots, where the stream sends deltas, against a view fed by a
// script (view_stream_fixture): robots moved, removed and added.
//
// node live_view_browser_test.js ARENA_SIM POSITION_CONTROLLER NODE_MODULES OUTPUT_DIR STREAM_FIXTURE
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");

const [simPath, controllerPath, nodeModules, outputDir, fixturePath] = process.argv.slice(2);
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
function start(file, args, env, pattern, timeoutMs, stdin = "ignore") {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: [stdin, "pipe", "pipe"] });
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
    for (let k = 0; k < 600 && !/robots round /.test(controller.output()); ++k) await sleep(100);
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

// The rows of the robot table as the page draws them, cell texts each.
const tableRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll("#robots tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent)));

// The kind of every update an update stream of origin sends, by seq.
function watchKinds(origin) {
  const kinds = new Map();
  const done = new AbortController();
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
        if (event.startsWith("data: ")) {
          const u = JSON.parse(event.slice(6));
          kinds.set(u.seq, u.kind);
        }
      }
    }
  })().catch(() => {});
  return { kinds, stop: () => done.abort() };
}

test("the page past 12 robots, across deltas", async (t) => {
  const fixture = await start(fixturePath, [], {}, /view: (http:\/\/[0-9.]+:[0-9]+)\//, 10000, "pipe");
  const [, origin] = fixture.match;
  t.after(() => fixture.child.stdin.end());
  // Sends one script line and waits until the fixture published its change.
  let said = 0;
  const script = async (line) => {
    fixture.child.stdin.write(line + "\n");
    said += 1;
    for (let k = 0; k < 100 && (fixture.output().match(/^ok /gm) || []).length < said; ++k) await sleep(20);
    assert.match(fixture.output(), new RegExp(`^ok ${line}$`, "m"));
  };
  // A change that goes as a delta: a whole state, if one is due, goes with
  // an unchanged snapshot just before it. Resolves to the seq of its update.
  const change = async (line) => {
    await script("touch");
    await sleep(50);  // built apart, not as one
    await script(line);
    await sleep(50);
    return (await (await fetch(`${origin}/state`)).json()).seq;
  };

  const executablePath = findChromium();
  assert.ok(executablePath, "no Chromium found on PATH (install the chromium package, or set CHROMIUM)");
  const browser = await chromium.launch({ executablePath, args: ["--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"] });
  t.after(() => browser.close());
  const watch = watchKinds(origin);
  t.after(() => watch.stop());
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`${origin}/`);
  await page.locator("#connection", { hasText: "live" }).waitFor({ timeout: 5000 });
  await script("swarm 20");
  await page.waitForFunction(() => document.querySelectorAll("#robots tbody tr").length === 20, null,
    { timeout: 5000 });

  // The update of seq went as a delta, and the page shows that state: the
  // server's, robots and all, in order (nothing is published after it).
  const shownFromDelta = async (seq) => {
    await page.waitForFunction((s) => viewState && viewState.seq === s, seq, { timeout: 3000 });
    assert.strictEqual(watch.kinds.get(seq), "delta", `update ${seq} went whole: the page merged nothing`);
    const shown = await page.evaluate(() => viewState);
    const state = await (await fetch(`${origin}/state`)).json();
    assert.strictEqual(state.seq, seq);
    assert.deepStrictEqual(shown.robots, state.robots);
    assert.strictEqual(shown.time, state.time);
  };

  await t.test("a moved robot's row changes, and only its row", async () => {
    const before = await tableRows(page);
    await shownFromDelta(await change("move 3007 310 220"));
    const after = await tableRows(page);
    assert.strictEqual(after.length, 20);
    after.forEach((row, k) => {
      if (row[0] === "3007") assert.strictEqual(row[2], "310.0, 220.0");
      else assert.deepStrictEqual(row, before[k], `row ${k} changed`);
    });
  });

  await t.test("a robot that left is gone, one that came is last", async () => {
    await shownFromDelta(await change("remove 3002"));
    let rows = await tableRows(page);
    assert.strictEqual(rows.length, 19);
    assert.ok(!rows.some((row) => row[0] === "3002"));
    await shownFromDelta(await change("add 3100 100 150"));
    rows = await tableRows(page);
    assert.strictEqual(rows.length, 20);
    assert.deepStrictEqual(rows[19].slice(0, 3), ["3100", "19", "100.0, 150.0"]);
  });

  await t.test("deltas one after another keep the page equal to the server", async () => {
    for (let k = 0; k < 5; ++k) await script(`move 3010 ${200 + 5 * k} 300`);
    await sleep(50);
    const seq = (await (await fetch(`${origin}/state`)).json()).seq;
    await page.waitForFunction((s) => viewState && viewState.seq === s, seq, { timeout: 3000 });
    const rows = await tableRows(page);
    assert.strictEqual(rows.find((row) => row[0] === "3010")[2], "220.0, 300.0");
    assert.deepStrictEqual((await page.evaluate(() => viewState)).robots,
      (await (await fetch(`${origin}/state`)).json()).robots);
  });
});
