// The live view in a real headless Chromium when a robot is left out: a real
// run of 12 simulated robots, one of which ignores the radio (its mark lit,
// so the tracker sees it), with --skip-missing. The summary names it as
// missing, its mark is drawn grey as no robot's, the legend says so, and it
// is in no row of the table.
//
// node live_view_missing_browser_test.js ARENA_SIM POSITION_CONTROLLER NODE_MODULES OUTPUT_DIR PATTERNS
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const s = require("./browser_support.js");

const [simPath, controllerPath, nodeModules, outputDir, patternsDir] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));
after(() => s.stopChildren());

test("a robot left out with --skip-missing shows as missing", async (t) => {
  const muted = 2005;
  const world = await s.startSim(simPath, ["--robots", "12", "--seed", "21", "--mute", String(muted),
    "--lit", String(muted)]);
  const { origin, token } = await s.startController(controllerPath, world, ["--duration", "120",
    "--pattern", path.join(patternsDir, "loop12.json"), "--identify", "binary", "--skip-missing"]);
  const { page, problems } = await s.openView(t, chromium, origin);
  await page.goto(`${origin}/?token=${token}`);

  await page.waitForFunction(() => viewState && viewState.phase === "driving" && window.viewDrawn.length === 11,
    null, { timeout: 60000 });
  const state = await page.evaluate(() => viewState);
  assert.deepStrictEqual(state.missing, [muted]);
  assert.ok(!state.robots.some((r) => r.address === muted), "the missing robot among the run's robots");
  assert.strictEqual(state.marks.length, 1, "its mark, and no other, as no robot's");
  assert.match(await page.locator("#summary").innerText(), new RegExp(`^11 robots: .*; 1 missing \\(not found, left out\\): ${muted}$`));
  assert.match(await page.locator("#legend").innerText(), /grey: marks that are no robot's/);
  const rows = await s.tableRows(page);
  assert.strictEqual(rows.length, 11);
  assert.ok(!rows.some((r) => r.robot === String(muted)), "a row for the missing robot");
  await s.shot(page, outputDir, "missing-robot");
  assert.deepStrictEqual(problems.errors, [], "errors on the page");
  assert.deepStrictEqual(problems.network, [], "failed requests");
});
