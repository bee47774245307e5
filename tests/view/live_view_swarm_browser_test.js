// The live view of a swarm in a real headless Chromium: a real run of 100
// simulated robots through identification in binary rounds to driving
// (progress, no robot placed before it is found, the summary, labels that
// give way, the table in its box, sorting, picking), then the page past 12
// robots against a view fed by a script (view_stream_fixture): robots moved,
// removed and added, each shown from a delta, and those that need a look
// listed first. With VIEW_SHOTS_DIR set, the screenshots also go there.
//
// node live_view_swarm_browser_test.js ARENA_SIM POSITION_CONTROLLER NODE_MODULES OUTPUT_DIR STREAM_FIXTURE PATTERNS
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const s = require("./browser_support.js");

const [simPath, controllerPath, nodeModules, outputDir, fixturePath, patternsDir] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));
after(() => s.stopChildren());

test("100 robots: a real run through identification to driving", async (t) => {
  const world = await s.startSim(simPath, ["--robots", "100", "--seed", "5"]);
  const { controller, origin, token } = await s.startController(controllerPath, world, ["--duration", "300",
    "--pattern", path.join(patternsDir, "grid100.json"), "--identify", "binary", "--avoid", "on", "--assign", "optimal"]);
  const { log, page, problems } = await s.openView(t, chromium, origin);
  await page.goto(`${origin}/?token=${token}`);

  await t.test("identification round by round, no robot placed before it is found", async () => {
    await page.waitForFunction(() => viewState && viewState.phase === "identifying" && viewState.round >= 2 &&
      viewState.spinning.length > 20, null, { timeout: 30000 });
    assert.match(await page.locator("#progress").innerText(),
      /^Identification round [2-7] of 7: spinning (\d+, ){7}\d+ and \d+ more; the 100 robots are decoded after the last round\.$/);
    assert.match(await page.locator("#summary").innerText(), /^100 robots: \d+ spinning, \d+ waiting$/);
    assert.deepStrictEqual(await page.evaluate(() => window.viewDrawn), []);
    assert.ok((await page.evaluate(() => viewState.marks.length)) >= 90, "the tracker's marks");
    await s.shot(page, outputDir, "identifying-100");
  });

  await t.test("driving: the summary, every robot placed, labels that give way", async () => {
    await page.waitForFunction(() => viewState.phase === "driving" && window.viewDrawn.length === 100, null,
      { timeout: 40000 });
    const found = log.entries.filter((e) => e.state.found.length === 100);
    assert.ok(found.length > 0, "found grew to all 100");
    assert.ok(!log.entries.filter((e) => e.state.phase === "identifying").some((e) => e.state.robots.some((r) => r.seen)),
      "a robot placed while identifying");
    await s.sleep(2000);
    assert.match(await page.locator("#summary").innerText(),
      /^100 robots: (\d+ (driving|arrived|blocked|lost)(, )?)+; lowest battery \d+ % \(2\d\d\d\)$/);
    const labels = await page.evaluate(() => window.viewLabels);
    assert.deepStrictEqual(s.overlappingLabels(labels), [], "labels on top of each other");
    assert.ok(labels.length >= 25, `${labels.length} labels`);
    const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth,
      h: document.documentElement.scrollHeight }));
    assert.ok(size.w <= 1280 && size.h <= 900, `the page is ${JSON.stringify(size)}: the table keeps to its box`);
    assert.strictEqual((await s.tableRows(page)).length, 100);
    // grid100's rows lie 45 px apart: under 1.5 diameters of a robot
    // calibrated wider than 30 px, start-up warns of them, folded beside the
    // progress; calibrated at 30 px or less (arena-sim's robots are 30 px),
    // nothing is warned of.
    const warnings = log.latest().warnings || [];
    const diameter = log.latest().robotDiameterPx;
    assert.ok(diameter > 25 && diameter < 35, `calibrated ${diameter} px`);
    if (45 < 1.5 * diameter) {
      assert.match(warnings[0], /^Points \d+ and \d+ of the small figure are 45 px apart/);
      assert.ok(await page.locator("#warnings").isVisible());
      assert.ok(await page.locator("#warnings-list").isHidden(), "the list folded");
      await page.locator("#warnings-summary").click();
      assert.deepStrictEqual(await page.locator("#warnings-list li").allInnerTexts(), warnings);
      const opened = await page.evaluate(() => document.documentElement.scrollHeight);
      assert.ok(opened <= 900, `the open list made the page ${opened} px tall`);
      await page.locator("#warnings-summary").click();
    } else {
      assert.ok(!warnings.some((w) => / are 45 px apart/.test(w)), `calibrated ${diameter} px: ${warnings}`);
      if (warnings.length === 0) assert.ok(await page.locator("#warnings").isHidden());
    }
    const before = await page.evaluate(() => window.viewUpdates);
    await s.sleep(2000);
    const updates = (await page.evaluate(() => window.viewUpdates)) - before;
    // Past 50 robots the view sends about 10 updates a second (every third
    // frame of the tracker's 30), never more than one per 90 ms.
    assert.ok(updates >= 12 && updates <= 2000 / 90 + 3, `${updates} updates in 2 s`);
    assert.ok([...log.kinds.values()].filter((k) => k === "delta").length > 20, "the stream sends deltas");
    await s.shot(page, outputDir, "driving-100");
  });

  await t.test("sorting and picking among 100", async () => {
    await page.locator("#robots th[data-col=battery] button").click();
    const battery = (await s.tableRows(page)).map((r) => Number(r.battery));
    assert.ok(battery.every((b, k) => k === 0 || battery[k - 1] <= b), `ascending: ${battery}`);
    const lowest = (await s.tableRows(page))[0].robot;
    await page.locator(`#robots tr[data-address="${lowest}"]`).click();
    await page.locator("#picked-address", { hasText: lowest }).waitFor({ timeout: 5000 });
    const labelled = (a) => window.viewLabels.some((l) => String(l.address) === a);
    await page.waitForFunction(labelled, lowest, { timeout: 5000 });  // the picked robot's label is always drawn
    assert.deepStrictEqual(s.overlappingLabels(await page.evaluate(() => window.viewLabels)), []);
    // Zoomed in on it, it is still picked and labelled.
    const at = await s.robotOnPage(page, Number(lowest));
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, -900);
    await page.waitForFunction(() => viewport.zoom > 2, null, { timeout: 5000 });
    await s.sleep(200);
    assert.ok(await page.evaluate(labelled, lowest), "labelled, zoomed in");
    await s.shot(page, outputDir, "picked-100");
    assert.deepStrictEqual(problems.errors, []);
  });

  controller.child.kill("SIGTERM");
  await controller.exited;
});

test("the page past 12 robots, across deltas", async (t) => {
  const fixture = await s.start(fixturePath, [], {}, /view: (http:\/\/[0-9.]+:[0-9]+)\//, 10000, "pipe");
  const [, origin] = fixture.match;
  t.after(() => fixture.child.stdin.end());
  // Sends one script line and waits until the fixture published its change.
  let said = 0;
  const script = async (line) => {
    fixture.child.stdin.write(line + "\n");
    said += 1;
    for (let k = 0; k < 100 && (fixture.output().match(/^ok /gm) || []).length < said; ++k) await s.sleep(20);
    assert.match(fixture.output(), new RegExp(`^ok ${line}$`, "m"));
  };
  // A change that goes as a delta: a whole state, if one is due, goes with
  // an unchanged snapshot just before it. Resolves to the seq of its update.
  const change = async (line) => {
    await script("touch");
    await s.sleep(50);  // built apart, not as one
    await script(line);
    await s.sleep(50);
    return (await (await fetch(`${origin}/state`)).json()).seq;
  };

  const { page, problems } = await s.openView(t, chromium, origin);
  await page.goto(`${origin}/`);
  await page.locator("#connection", { hasText: "live" }).waitFor({ timeout: 5000 });
  await script("swarm 20");
  await page.waitForFunction(() => document.querySelectorAll("#robots tbody tr").length === 20, null,
    { timeout: 5000 });

  // The update of seq went as a delta, and the page shows that state: the
  // server's, robots and all, in order (nothing is published after it).
  const shownFromDelta = async (seq) => {
    await page.waitForFunction((n) => viewState && viewState.seq === n, seq, { timeout: 3000 });
    // As the page got it (a stream client of the test's own may have been
    // slower, and got a whole state after a replaced update).
    const kind = await page.evaluate((n) => window.viewKinds[n], seq);
    assert.strictEqual(kind, "delta", `update ${seq} went whole to the page: it merged nothing`);
    const shown = await page.evaluate(() => viewState);
    const state = await (await fetch(`${origin}/state`)).json();
    assert.strictEqual(state.seq, seq);
    assert.deepStrictEqual(shown.robots, state.robots);
    assert.strictEqual(shown.time, state.time);
  };
  const rowOf = async (address) => (await s.tableRows(page)).find((r) => r.robot === String(address));

  await t.test("a moved robot's row changes, and only its row", async () => {
    const before = await s.tableRows(page);
    await shownFromDelta(await change("move 3007 310 220"));
    const rows = await s.tableRows(page);
    assert.strictEqual(rows.length, 20);
    rows.forEach((row, k) => {
      if (row.robot === "3007") assert.strictEqual(row.position, "310.0, 220.0");
      else assert.deepStrictEqual(row, before[k], `row ${k} changed`);
    });
  });

  await t.test("a robot that left is gone, one that came is merged last, listed by address", async () => {
    await shownFromDelta(await change("remove 3002"));
    let rows = await s.tableRows(page);
    assert.strictEqual(rows.length, 19);
    assert.ok(!rows.some((row) => row.robot === "3002"));
    await shownFromDelta(await change("add 3100 100 150"));
    rows = await s.tableRows(page);
    assert.strictEqual(rows.length, 20);
    assert.strictEqual(await page.evaluate(() => viewState.robots[19].address), 3100);
    assert.strictEqual(rows[19].robot, "3100", "address order");
    assert.strictEqual(rows[19].position, "100.0, 150.0");
    assert.deepStrictEqual(rows.map((r) => Number(r.robot)), rows.map((r) => Number(r.robot)).sort((a, b) => a - b));
  });

  await t.test("deltas one after another keep the page equal to the server", async () => {
    for (let k = 0; k < 5; ++k) await script(`move 3010 ${200 + 5 * k} 300`);
    await s.sleep(50);
    const seq = (await (await fetch(`${origin}/state`)).json()).seq;
    await page.waitForFunction((n) => viewState && viewState.seq === n, seq, { timeout: 3000 });
    assert.strictEqual((await rowOf(3010)).position, "220.0, 300.0");
    assert.deepStrictEqual((await page.evaluate(() => viewState)).robots,
      (await (await fetch(`${origin}/state`)).json()).robots);
  });

  await t.test("lost, blocked and low-battery robots first, and the summary says it", async () => {
    for (const line of ["set 3007 battery 25", "set 3009 battery 41", "set 3004 blocked 1", "set 3012 blocked 1", "set 3015 lost 1"]) {
      await script(line);
    }
    await page.locator("#summary", { hasText: "lost" }).waitFor({ timeout: 3000 });
    assert.strictEqual(await page.locator("#summary").innerText(),
      "20 robots: 17 driving, 2 blocked, 1 lost; lowest battery 25 % (3007)");
    const rows = await s.tableRows(page);
    assert.deepStrictEqual(rows.slice(0, 5).map((r) => r.robot), ["3015", "3004", "3012", "3007", "3001"]);
    assert.deepStrictEqual(rows.slice(0, 4).map((r) => r.state), ["lost", "blocked", "blocked", "driving"]);
  });

  await t.test("a robot without a position of its own is not drawn", async () => {
    await script("set 3005 seen 0");
    await page.waitForFunction(() => window.viewDrawn.length === 19, null, { timeout: 3000 });
    assert.ok(!(await page.evaluate(() => window.viewDrawn.includes(3005))));
    assert.strictEqual((await rowOf(3005)).state, "not seen");
    assert.strictEqual((await rowOf(3005)).position, "–");
  });

  await t.test("centimetres once the scale is known; a hold shows the banner even to a viewer", async () => {
    await script("scale 0.15");
    await page.waitForFunction(() => viewState.cmPerPixel === 0.15, null, { timeout: 3000 });
    assert.strictEqual((await rowOf(3010)).position, "33.0, 45.0");
    assert.ok(await page.evaluate(() => window.viewLabels.length > 0));
    await script("phase held stopped from the view");
    await page.locator("#banner").waitFor({ state: "visible", timeout: 3000 });
    assert.strictEqual(await page.locator("#phase").innerText(), "held: stopped from the view");
    assert.ok(await page.locator("#stop").isDisabled(), "no token: Stop stays off");
    assert.deepStrictEqual(problems.errors, []);
  });
});
