// A Stop from the live view while eight other views of the same run are
// open in headless Chromium, all from this computer's address, against the
// real arena-sim and position-controller with four robots: four views
// without the token and four with it, each in a browser context of its own
// (its own connections, as separate browsers have), then a ninth with the
// token. Its stream comes, its Stop is answered and every robot stands.
//
// node live_view_crowd_browser_test.js ARENA_SIM POSITION_CONTROLLER NODE_MODULES OUTPUT_DIR
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const s = require("./browser_support.js");

const [simPath, controllerPath, nodeModules] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "live-view-crowd-"));
after(() => {
  s.stopChildren();
  fs.rmSync(work, { recursive: true, force: true });
});

// A page of its own browser context at url, once its stream has brought a driving state.
async function openDriving(browser, url, timeout) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = s.watchProblems(page);
  await page.goto(url);
  await page.waitForFunction(() => viewState && viewState.phase === "driving" &&
    viewState.robots.some((r) => r.left !== 0 || r.right !== 0), null, { timeout });
  return { context, page, problems };
}

test("eight open views and a Stop from a ninth: answered, and every robot stands", async () => {
  const tracePath = path.join(work, "trace.csv");
  const world = await s.startSim(simPath, ["--seed", "31", "--trace", tracePath]);
  const { origin, token } = await s.startController(controllerPath, world, ["--duration", "300"]);
  const browser = await s.launch(chromium);
  after(() => browser.close());
  const views = [];
  for (let k = 0; k < 8; ++k) {
    views.push(await openDriving(browser, k < 4 ? `${origin}/` : `${origin}/?token=${token}`, k === 0 ? 60000 : 10000));
  }
  const ninth = await openDriving(browser, `${origin}/?token=${token}`, 10000);
  await ninth.page.locator("#stop:not([disabled])").waitFor({ timeout: 5000 });

  const trace = () => s.readTrace(tracePath);
  const newest = () => { const rows = trace(); return rows.length ? rows[rows.length - 1].time : 0; };
  const driving = () => { const t = newest(); return trace().some((r) => r.time >= t - 0.2 && s.moving(r)); };
  for (let k = 0; k < 400 && !driving(); ++k) await s.sleep(50);
  assert.ok(driving(), "the robots drive before the Stop");

  const answered = ninth.page.waitForResponse((r) => r.url().endsWith("/stop") && r.request().method() === "POST",
    { timeout: 5000 });
  const stoppedAt = newest();
  await ninth.page.getByRole("button", { name: "Stop" }).click();
  const answer = await answered;
  assert.strictEqual(answer.status(), 204, "the Stop's answer");
  await ninth.page.locator("#phase", { hasText: "held: stopped from the view" }).waitFor({ timeout: 5000 });

  await s.sleep(1500);
  const held = trace().filter((r) => r.time >= stoppedAt + 0.5);
  assert.ok(held.length > 20, "the simulator kept tracing");
  assert.deepStrictEqual(held.filter(s.moving), [], "robots moving after the Stop");

  // Every view stayed connected and shows the hold.
  for (const [k, v] of views.entries()) {
    await v.page.locator("#phase", { hasText: "held" }).waitFor({ timeout: 5000 });
    assert.ok(await v.page.locator("#overlay").isHidden(), `view ${k + 1} lost the controller`);
  }
  for (const v of [...views, ninth]) {
    assert.deepStrictEqual(v.problems.errors, []);
    await v.context.close();
  }
});
