// The live view in a real headless Chromium, against the real arena-sim and
// the real position-controller with four robots: every phase as it happens
// (identification round by round with the robot spinning and those found,
// a Stop while identifying, calibration, driving, a tracker that closes and
// comes back, the controller's exit), no robot placed before identification
// finds it, Stop and Resume by button and key with the STOPPED banner,
// picking, zoom (about the picked robot) and following it, sorting, the
// run's progress (elapsed time, steps, the formation), the keys (Esc and s
// stop, the space bar does not) and the help (? and /help), the page at
// 1280 x 900 and on a phone, the view without the token, the report's link
// before and after the run, and no uncaught errors. With VIEW_SHOTS_DIR set, each
// phase's screenshot also goes there (docs/view-*.png).
//
// node live_view_browser_test.js ARENA_SIM POSITION_CONTROLLER NODE_MODULES OUTPUT_DIR
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const s = require("./browser_support.js");

const [simPath, controllerPath, nodeModules, outputDir] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "live-view-"));
after(() => {
  s.stopChildren();
  fs.rmSync(work, { recursive: true, force: true });
});

const phaseText = (page) => page.locator("#phase").innerText();
const waitPhase = (page, text, timeout) => page.locator("#phase", { hasText: text }).waitFor({ timeout });
const shown = (page, selector) => page.locator(selector).isVisible();

test("four robots: every phase as it happens", async (t) => {
  const tracePath = path.join(work, "trace.csv");
  const world = await s.startSim(simPath, ["--seed", "31", "--trace", tracePath]);
  const simNow = () => { const rows = s.readTrace(tracePath); return rows.length ? rows[rows.length - 1].time : 0; };
  const robotsStandFrom = async (from) => {
    await s.sleep(1500);
    const held = s.readTrace(tracePath).filter((r) => r.time >= from + 0.5);
    assert.ok(held.length > 20, "the simulator kept tracing");
    assert.deepStrictEqual(held.filter(s.moving), [], "robots moving while held");
  };
  const { controller, origin, token } = await s.startController(controllerPath, world,
    ["--duration", "300", "--assign", "optimal"]);
  const addresses = world.addresses;
  const { log, browser, page, problems } = await s.openView(t, chromium, origin);
  const requested = [];
  page.on("request", (r) => requested.push(r.url()));
  await page.goto(`${origin}/?token=${token}`);
  const stopBox = await s.box(page, "#stop");
  const resumeBox = await s.box(page, "#resume");
  const buttonsInPlace = async (when) => {
    assert.deepStrictEqual(await s.box(page, "#stop"), stopBox, `Stop moved (${when})`);
    assert.deepStrictEqual(await s.box(page, "#resume"), resumeBox, `Resume moved (${when})`);
  };

  await t.test("identification: the round, the robot spinning, those found; no robot placed yet", async () => {
    await page.waitForFunction(() => viewState && viewState.phase === "identifying" && viewState.round >= 2 &&
      viewState.spinning.length === 1, null, { timeout: 20000 });
    const progress = await page.locator("#progress").innerText();
    assert.match(progress, /^Identification round [2-4] of 4: spinning 200[1-4]; found [1-3] of 4\.$/);
    assert.deepStrictEqual(await page.evaluate(() => window.viewDrawn), [], "a robot placed before it was found");
    assert.ok((await page.evaluate(() => viewState.marks.length)) >= 3, "the tracker's marks are shown");
    const states = await s.tableRows(page);
    assert.ok(states.some((r) => r.state === "spinning") && states.some((r) => r.state === "found"),
      JSON.stringify(states));
    assert.match(await page.locator("#tracker").innerText(), /^ok$/);
    assert.ok(Number(await page.locator("#rate").innerText()) >= 20, "the tracker's rate while identifying");
    await buttonsInPlace("identifying");
    await s.shot(page, outputDir, "identifying");
  });

  await t.test("a Stop while identifying holds every robot and says so", async () => {
    const stoppedAt = simNow();
    await page.getByRole("button", { name: "Stop" }).click();
    await waitPhase(page, "held: stopped from the view", 3000);
    assert.ok(await shown(page, "#banner"), "the STOPPED banner");
    await robotsStandFrom(stoppedAt);
    const since = log.entries.findIndex((e) => e.state.phase === "held");
    assert.ok(since >= 0);
    const later = log.entries.slice(since).map((e) => e.state.phase);
    assert.deepStrictEqual([...new Set(later)], ["held"], "held, and nothing else, until Resume");
    await buttonsInPlace("held");
    await s.shot(page, outputDir, "held");
    await page.getByRole("button", { name: "Resume" }).click();
    await page.waitForFunction(() => viewState.phase === "identifying" && viewState.round === 1, null, { timeout: 5000 });
    assert.ok(!(await shown(page, "#banner")), "the banner goes with Resume");
  });

  await t.test("calibration: every robot spinning, then the scale", async () => {
    await page.waitForFunction(() => viewState.phase === "calibrating" && viewState.spinning.length === 4, null,
      { timeout: 20000 });
    assert.strictEqual(await page.locator("#progress").innerText(), "Calibrating the scale: 4 robots spinning.");
    await s.shot(page, outputDir, "calibrating");
    await page.waitForFunction(() => viewState.phase === "driving", null, { timeout: 10000 });
    const cm = await page.evaluate(() => viewState.cmPerPixel);
    assert.ok(cm > 0.1 && cm < 0.2, `${cm} cm per pixel`);
    assert.match(await page.locator("#scale").innerText(), /^1 px = 0\.1\d\d cm$/);
    // Every round spun its robot, and the found grew to all four.
    for (const [k, a] of addresses.entries()) {
      assert.ok(log.entries.some((e) => e.state.phase === "identifying" && e.state.round === k + 1 &&
        e.state.spinning.length === 1 && e.state.spinning[0] === a), `round ${k + 1} spun ${a}`);
    }
    assert.ok(log.entries.some((e) => e.state.found.length === 4));
    const first = log.entries.findIndex((e) => e.state.phase === "identifying");
    assert.ok(!log.entries.slice(first).some((e) => e.state.phase === "connecting"), "connecting after it began");
    assert.ok(!log.entries.slice(0, log.entries.findIndex((e) => e.state.phase === "calibrating"))
      .some((e) => e.state.robots.some((r) => r.seen)), "a robot placed before identification ended");
  });

  await t.test("driving: every update drawn, the rate of the last second, centimetres", async () => {
    await page.waitForFunction(() => window.viewDrawn.length === 4, null, { timeout: 5000 });
    const before = await page.evaluate(() => window.viewUpdates);
    await s.sleep(2000);
    const updates = (await page.evaluate(() => window.viewUpdates)) - before;
    assert.ok(updates >= 50, `${updates} updates in 2 s`);
    const rate = Number(await page.locator("#rate").innerText());
    assert.ok(rate >= 25 && rate <= 35, `${rate} Hz`);
    const headings = await page.locator("#robots thead th").allInnerTexts();
    assert.ok(headings.includes("Position [cm]"), headings.join("|"));
    const row = (await s.tableRows(page))[0];
    assert.match(row.position, /^\d+\.\d, \d+\.\d$/);
    assert.match(await page.locator("#robots tbody td[data-col=position]").first().getAttribute("title"),
      /^\d+\.\d, \d+\.\d px$/, "pixels in the tooltip");
    assert.match(await page.locator("#legend").innerText(), /arrival radius \(\d+\.\d cm\)/);
    assert.deepStrictEqual(s.overlappingLabels(await page.evaluate(() => window.viewLabels)), []);
    await s.shot(page, outputDir, "driving");
  });

  await t.test("the run's progress: elapsed time, the step and who arrived, the formation", async () => {
    const elapsed = async () => page.evaluate(() => viewState.elapsed);
    const first = await elapsed();
    assert.match(await page.locator("#elapsed").innerText(), /^\d+:\d\d$/);
    await page.locator("#progress", { hasText: /Formation complete after \d+\.\d s\./ }).waitFor({ timeout: 60000 });
    assert.ok((await elapsed()) > first, "the run's time goes on");
    const formed = log.latest().formedSeconds;
    assert.ok(formed > 0 && formed < 60, `formed after ${formed} s`);
    assert.match(await page.locator("#progress").innerText(),
      new RegExp(`^Step \\d+: [0-4] of 4 arrived\\. Formation complete after ${formed.toFixed(1)} s\\.$`));
    const forming = log.entries.find((e) => e.state.phase === "driving" && e.state.formedSeconds === null);
    assert.ok(forming, "driving began before the formation was complete");
    const seconds = (text) => text.split(":").reduce((a, v) => a * 60 + Number(v), 0);
    assert.ok(Math.abs(seconds(await page.locator("#elapsed").innerText()) - log.latest().elapsed) <= 1.5);
    // The square's three sizes are one: the bar says so instead of naming a switch that changes nothing.
    assert.strictEqual(await page.locator("#pattern-size").innerText(), "one size");
    assert.match(await page.locator("#pattern-item").getAttribute("title"), /same points/);
    assert.ok(await page.locator("#warnings").isHidden(), "warnings for the square");
  });

  await t.test("the page fits 1280 x 900, frame and table side by side", async () => {
    const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth,
      h: document.documentElement.scrollHeight }));
    assert.ok(size.w <= 1280 && size.h <= 900, JSON.stringify(size));
    const last = await s.box(page, "#robots tbody tr:last-child");
    assert.ok(last.y + last.height <= 900, "the last row is below the fold");
    const frame = await s.box(page, "#arena"), tableBox = await s.box(page, "#robots");
    assert.ok(tableBox.x >= frame.x + frame.width, "the table beside the frame");
  });

  await t.test("a robot is picked on the frame or in its row", async () => {
    const at = await s.robotOnPage(page, addresses[2]);
    await page.mouse.click(at.x, at.y);
    await page.locator("#picked-address", { hasText: String(addresses[2]) }).waitFor({ timeout: 5000 });
    assert.strictEqual(await page.locator(`#robots tr[data-address="${addresses[2]}"]`).getAttribute("class"), "picked");
    assert.match(await page.locator("#picked-figures").innerText(), /Position\s+\d+\.\d, \d+\.\d cm \(\d+, \d+ px\)/);
    await page.locator(`#robots tr[data-address="${addresses[0]}"]`).click();
    await page.locator("#picked-address", { hasText: String(addresses[0]) }).waitFor({ timeout: 5000 });
    await s.shot(page, outputDir, "picked");
    await page.locator("#unpick").click();
    assert.ok(!(await shown(page, "#picked")));
  });

  await t.test("zoom and pan with the wheel and a drag, and back", async () => {
    const frame = await s.box(page, "#arena");
    await page.mouse.move(frame.x + frame.width / 2, frame.y + frame.height / 2);
    await page.mouse.wheel(0, -600);
    await page.waitForFunction(() => viewport.zoom > 1.5, null, { timeout: 5000 });
    const before = await page.evaluate(() => ({ ...viewport }));
    await page.mouse.move(frame.x + frame.width / 2, frame.y + frame.height / 2);
    await page.mouse.down();
    await page.mouse.move(frame.x + frame.width / 2 + 80, frame.y + frame.height / 2 + 40, { steps: 5 });
    await page.mouse.up();
    const after = await page.evaluate(() => ({ ...viewport }));
    assert.ok(after.cx < before.cx && after.cy < before.cy, `${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
    assert.ok(!(await shown(page, "#picked")), "a drag picks nothing");
    await page.locator("#zoom-reset").click();
    assert.deepStrictEqual(await page.evaluate(() => ({ ...viewport })), { zoom: 1, cx: 320, cy: 240 });
  });

  await t.test("sorting by any column", async () => {
    const numbers = async (col) => (await s.tableRows(page)).map((r) => Number.parseFloat(r[col]));
    const ascending = (v) => v.every((x, k) => k === 0 || v[k - 1] <= x);
    await page.locator("#robots th[data-col=dist] button").click();
    assert.ok(ascending(await numbers("dist")));
    assert.strictEqual(await page.locator("#robots th[data-col=dist]").getAttribute("aria-sort"), "ascending");
    await page.locator("#robots th[data-col=battery] button").click();
    await page.locator("#robots th[data-col=battery] button").click();
    const battery = await numbers("battery");
    assert.ok(ascending([...battery].reverse()), `descending: ${battery}`);
    await page.locator("#robots th[data-col=robot] button").click();
    assert.deepStrictEqual(await numbers("robot"), [...addresses].sort((a, b) => a - b));
  });

  await t.test("Esc and s press Stop, the space bar does not; STOPPED stays until Resume", async () => {
    const stops = [];
    const onRequest = (r) => { if (r.method() === "POST" && new URL(r.url()).pathname === "/stop") stops.push(r.url()); };
    page.on("request", onRequest);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press(" ");
    await s.sleep(1000);
    assert.deepStrictEqual(stops, [], "the space bar sent Stop");
    assert.strictEqual(log.latest().phase, "driving");
    assert.ok(!(await shown(page, "#banner")));
    for (const key of ["s", "Escape"]) {
      const stoppedAt = simNow();
      await page.keyboard.press(key);
      await waitPhase(page, "held: stopped from the view", 3000);
      assert.ok(await shown(page, "#banner"), key);
      assert.match(await page.locator("#banner").innerText(), /^STOPPED/);
      await robotsStandFrom(stoppedAt);
      assert.ok(await shown(page, "#banner"), "the banner is latched while held");
      await buttonsInPlace("stopped");
      if (key === "s") await s.shot(page, outputDir, "stopped");
      await page.getByRole("button", { name: "Resume" }).click();
      await waitPhase(page, "driving", 3000);
      assert.ok(!(await shown(page, "#banner")));
    }
    assert.strictEqual(stops.length, 2, "one Stop for each of s and Esc");
    page.off("request", onRequest);
  });

  await t.test("+ and - zoom about the picked robot, f follows it, 0 shows the whole frame", async () => {
    await page.keyboard.press("s");  // the robots stand, so the picked one stays put while zooming
    await waitPhase(page, "held", 3000);
    const a = addresses[1];
    await page.locator(`#robots tr[data-address="${a}"]`).click();
    await page.locator("#picked-address", { hasText: String(a) }).waitFor({ timeout: 5000 });
    let frame = await s.box(page, "#arena");
    const before = await s.robotOnPage(page, a);
    for (const [key, zoom] of [["+", 1.5], ["+", 2.25], ["-", 1.5], ["+", 2.25]]) {
      await page.keyboard.press(key);
      assert.ok(Math.abs((await page.evaluate(() => viewport.zoom)) - zoom) < 1e-9, `${key}: zoom ${zoom}`);
      const at = await s.robotOnPage(page, a);
      assert.ok(Math.hypot(at.x - before.x, at.y - before.y) < 2,
        `${key}: the picked robot moved on the screen from ${JSON.stringify(before)} to ${JSON.stringify(at)}`);
    }
    // Far from the frame's centre: zooming about the centre would have moved it away.
    assert.ok(Math.hypot(before.x - (frame.x + frame.width / 2), before.y - (frame.y + frame.height / 2)) > 40);
    await page.keyboard.press("f");
    assert.strictEqual(await page.locator("#follow").getAttribute("aria-pressed"), "true");
    await page.getByRole("button", { name: "Resume" }).click();
    await waitPhase(page, "driving", 3000);
    await s.sleep(1500);
    const kept = await page.evaluate((address) => {
      const r = viewState.robots.find((x) => x.address === address);
      return { dx: viewport.cx - r.x, dy: viewport.cy - r.y };
    }, a);
    assert.ok(Math.hypot(kept.dx, kept.dy) < 1e-6, `the followed robot off the middle by ${JSON.stringify(kept)}`);
    const centre = await s.robotOnPage(page, a);
    frame = await s.box(page, "#arena");  // where it is now: the bar above may have grown
    assert.ok(Math.hypot(centre.x - (frame.x + frame.width / 2), centre.y - (frame.y + frame.height / 2)) < 2);
    await page.keyboard.press("0");
    assert.deepStrictEqual(await page.evaluate(() => ({ ...viewport })), { zoom: 1, cx: 320, cy: 240 });
    assert.strictEqual(await page.locator("#follow").getAttribute("aria-pressed"), "false");
    await page.locator("#unpick").click();
    assert.ok(await page.locator("#follow").isDisabled(), "follow with none picked");
  });

  await t.test("? opens the keys and a short help over the page, and /help is a page of its own", async () => {
    await page.keyboard.press("?");
    await page.locator("#help-body kbd", { hasText: "Esc" }).first().waitFor({ timeout: 3000 });
    const helpText = await page.locator("#help-body").innerText();
    for (const says of [/Esc or s\s+Stop/, /The space bar does nothing here/, /dotted inner ring/, /orange/]) {
      assert.match(helpText, says);
    }
    await s.shot(page, outputDir, "help");
    await page.keyboard.press("?");
    assert.ok(await page.locator("#help").isHidden(), "? closes it");
    await page.locator("#help-link").click();
    assert.ok(await page.locator("#help").isVisible(), "the bar's link opens it");
    await page.keyboard.press("Escape");  // closes it, and is Stop as ever
    assert.ok(await page.locator("#help").isHidden(), "Esc closes it");
    await waitPhase(page, "held", 3000);
    await page.getByRole("button", { name: "Resume" }).click();
    await waitPhase(page, "driving", 3000);
    const res = await fetch(`${origin}/help`);  // without the token, as every page that only reads
    assert.strictEqual(res.status, 200);
    assert.strictEqual(res.headers.get("content-type"), "text/html; charset=utf-8");
    assert.match(res.headers.get("content-security-policy"), /default-src 'self'/);
    const body = await res.text();
    assert.match(body, /<kbd>Esc<\/kbd> or <kbd>s<\/kbd>/);
    const other = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await other.goto(`${origin}/help`);
    assert.strictEqual(await other.title(), "Robot swarm: live view help");
    await other.close();
  });

  await t.test("without this run's token the page says it only views", async () => {
    for (const [suffix, note] of [["", /^View only: open the address the controller printed to control the robots\.$/],
      ["?token=" + "0".repeat(32), /^View only: .*\(this link is not this run's\)\.$/]]) {
      const other = await browser.newPage({ viewport: { width: 1280, height: 900 } });
      t.after(() => other.close());
      const otherProblems = s.watchProblems(other);
      const posts = [];
      other.on("request", (r) => { if (r.method() === "POST" && !r.url().endsWith("/token")) posts.push(r.url()); });
      await other.goto(`${origin}/${suffix}`);
      await other.waitForFunction(() => viewState && viewState.phase === "driving", null, { timeout: 5000 });
      await other.locator("#control-note", { hasText: "View only" }).waitFor({ timeout: 3000 });
      assert.match(await other.locator("#control-note").innerText(), note);
      assert.ok(await other.locator("#stop").isDisabled());
      assert.ok(await other.locator("#resume").isDisabled());
      await other.keyboard.press("Escape");
      await s.sleep(300);
      assert.deepStrictEqual(posts, [], "a page without the token sent an action");
      assert.strictEqual((await (await fetch(`${origin}/state`)).json()).phase, "driving");
      if (suffix === "") await s.shot(other, outputDir, "view-only");
      assert.deepStrictEqual(otherProblems.errors, []);
      assert.strictEqual(otherProblems.network.length, suffix === "" ? 0 : 1, otherProblems.network.join("\n"));
      await other.close();
    }
  });

  await t.test("on a phone: everything there, no sideways scrolling", async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2,
      isMobile: true, hasTouch: true });
    t.after(() => phone.close());
    const p = await phone.newPage();
    const phoneProblems = s.watchProblems(p);
    await p.goto(`${origin}/?token=${token}`);
    await p.waitForFunction(() => window.viewDrawn.length === 4, null, { timeout: 5000 });
    const width = await p.evaluate(() => Math.max(document.documentElement.scrollWidth, document.body.scrollWidth));
    assert.ok(width <= 390, `${width} px wide`);
    const stop = await s.box(p, "#stop");
    assert.ok(stop.x >= 0 && stop.y >= 0 && stop.y + stop.height <= 844, "Stop on the first screen");
    assert.ok(!(await p.locator("#stop").isDisabled()));
    await s.shot(p, outputDir, "phone");
    assert.deepStrictEqual(phoneProblems.errors, []);
    await phone.close();
  });

  await t.test("the controller's exit: ended, why, and 'controller not running' within a second", async () => {
    controller.child.stdin.write("q");
    const code = await controller.exited;
    const exitedAt = Date.now();
    assert.strictEqual(code, 0);
    await page.locator("#overlay", { hasText: "controller not running" }).waitFor({ timeout: 1000 });
    assert.ok(Date.now() - exitedAt <= 1000);
    assert.strictEqual(await phaseText(page), "ended: q was pressed");
    assert.match(await page.locator("#overlay").innerText(), /The run ended: q was pressed\. Every robot was told to stop/);
    assert.ok(await page.locator("#stop").isDisabled());
    assert.match(await page.locator("#control-note").innerText(), /^Stop is off: the controller is not running\./);
    const last = log.latest();
    assert.strictEqual(last.phase, "ended");
    assert.ok(last.robots.every((r) => r.left === 0 && r.right === 0 && r.led.every((v) => v === 0)));
    await buttonsInPlace("ended");
    await s.shot(page, outputDir, "ended");
    await s.sleep(1500);  // it tries again, quietly
    assert.deepStrictEqual(problems.errors, [], "errors on the page");
    assert.ok(problems.network.every((m) => /net::ERR_CONNECTION_REFUSED/.test(m)), problems.network.join("\n"));
    assert.ok(requested.every((u) => new URL(u).origin === origin), "nothing from another host");
  });
});

test("a tracker that closes and comes back: reconnecting, then identifying and why", async (t) => {
  // Binary rounds (3 for 4 robots) and calibration end about 10 s in; the tracker closes at 16 s.
  const world = await s.startSim(simPath, ["--seed", "12", "--close-at", "16"]);
  const { controller, origin, token } = await s.startController(controllerPath, world,
    ["--duration", "120", "--identify", "binary"]);
  const { log, page, problems } = await s.openView(t, chromium, origin);
  await page.goto(`${origin}/?token=${token}`);
  const drove = await log.waitFor((st) => st.phase === "driving", 20000, "driving");
  await waitPhase(page, "reconnecting: tracker closed the connection", 15000);
  await s.shot(page, outputDir, "reconnecting");
  const closed = log.entries.findIndex((e) => e.state.phase === "reconnecting");
  assert.ok(log.entries[closed].at > drove.at, "it drove before the close");
  await page.waitForFunction(() => viewState.phase === "identifying" && viewState.round >= 1, null, { timeout: 10000 });
  assert.match(await page.locator("#progress").innerText(),
    /^Identification round \d of 3 \(because the tracker connection was made again\): spinning [\d, ]+; the 4 robots are decoded after the last round\.$/);
  await s.shot(page, outputDir, "identifying-again");
  const again = await log.waitFor((st) => st.phase === "driving", 20000, "driving again");
  const between = log.entries.filter((e) => e.at > log.entries[closed].at && e.at < again.at).map((e) => e.state);
  assert.deepStrictEqual(between.filter((st) => st.reason === "tracker sends no positions"), [],
    "said to be halted for want of positions while reconnecting or identifying");
  assert.deepStrictEqual([...new Set(between.map((st) => st.phase))].filter((p) => p !== "reconnecting" &&
    p !== "identifying" && p !== "calibrating"), []);
  for (const st of between.filter((x) => x.phase === "reconnecting")) {
    assert.strictEqual(st.trackerRate, 0, "a closed tracker's rate");
  }
  controller.child.kill("SIGTERM");
  await controller.exited;
  await page.locator("#overlay", { hasText: "controller not running" }).waitFor({ timeout: 1000 });
  assert.strictEqual(await phaseText(page), "ended: a signal (SIGTERM)");
  assert.deepStrictEqual(problems.errors, []);
});

test("a recorded run: its report so far while it goes on, the ended state links the whole one, and the page keeps a copy once the controller is gone",
  async (t) => {
    const world = await s.startSim(simPath, ["--seed", "7"]);
    const recording = path.join(work, "linked.jsonl");
    const { controller, origin, token } = await s.startController(controllerPath, world,
      ["--duration", "12", "--record", recording]);
    const { log, page, problems } = await s.openView(t, chromium, origin);
    const reportAnswers = [];
    page.on("response", (r) => { if (new URL(r.url()).pathname === "/report") reportAnswers.push(r.status()); });
    await page.goto(`${origin}/?token=${token}`);
    await page.waitForFunction(() => viewState && viewState.phase !== "connecting", null, { timeout: 10000 });
    assert.strictEqual(await page.locator("#report").innerText(),
      `Run report so far (whole when the run ends: ${recording}.html)`, "the bar says when the whole report comes");
    // While the run goes on, the link opens the report of the recording so far in a tab.
    const [soFar] = await Promise.all([page.context().waitForEvent("page"), page.locator("#report-link").click()]);
    await soFar.locator("#settings", { hasText: "addresses" }).waitFor({ timeout: 10000 });
    assert.strictEqual(new URL(soFar.url()).pathname, "/report");
    assert.ok(log.latest().phase !== "ended", "the report so far came only after the run");
    assert.match(await soFar.locator("#source").innerText(), /\(so far\)/);
    await soFar.close();

    await page.locator("#report-link", { hasText: /^Run report$/ }).waitFor({ timeout: 20000 });
    const ended = log.entries.map((e) => e.state).filter((st) => st.phase === "ended");
    assert.ok(ended.length >= 1 && ended.every((st) => st.reason === "--duration ran out"), JSON.stringify(ended));
    assert.strictEqual(ended[ended.length - 1].report, `${recording}.html`, "the ended state names the page");
    assert.strictEqual(ended[0].report, "", "named before it was written");

    assert.strictEqual(await controller.exited, 0);
    await page.locator("#overlay", { hasText: "controller not running" }).waitFor({ timeout: 2000 });
    assert.ok(reportAnswers.length >= 1 && reportAnswers.every((st) => st === 200),
      `the page fetched its copy while the view was up: ${reportAnswers}`);
    // Gone, the controller's report still opens in a tab, its scripts running under its own policy.
    const link = page.locator("#report-link");
    await page.locator("#report-link", { hasText: "Run report (the page's copy)" }).waitFor({ timeout: 2000 });
    assert.strictEqual(await link.getAttribute("target"), "_blank");
    const [tab] = await Promise.all([page.context().waitForEvent("page"), link.click()]);
    await tab.waitForLoadState();
    assert.strictEqual(new URL(tab.url()).pathname, "/report");
    const written = fs.readFileSync(`${recording}.html`, "utf8");
    assert.strictEqual(await tab.evaluate(() => document.documentElement.outerHTML.length > 1000), true);
    assert.strictEqual(await tab.title(), written.match(/<title>([^<]*)<\/title>/)[1]);
    await tab.locator("#settings", { hasText: "addresses" }).waitFor({ timeout: 3000 });
    await tab.close();
    assert.deepStrictEqual(problems.errors, []);
  });

// A tracker proxy between the simulator and the controller that can add
// sentences of its own between the simulator's: { address, inject(text) }.
async function trackerProxy(upstream) {
  const net = require("node:net");
  const [host, port] = upstream.split(":");
  const clients = [];
  const server = net.createServer((client) => {
    const up = net.connect(Number(port), host);
    let partial = "";
    up.on("data", (d) => {  // whole lines, so an injected sentence never splits one
      partial += d.toString("latin1");
      const end = partial.lastIndexOf("\n") + 1;
      if (end > 0) client.write(Buffer.from(partial.slice(0, end), "latin1"));
      partial = partial.slice(end);
    });
    const close = () => { client.destroy(); up.destroy(); };
    up.on("error", close);
    client.on("error", close);
    up.on("close", close);
    client.on("close", close);
    clients.push(client);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  after(() => server.close());
  return {
    address: `127.0.0.1:${server.address().port}`,
    inject: (text) => clients.filter((c) => !c.destroyed).forEach((c) => c.write(text)),
  };
}

const nmea = (body) => {
  let sum = 0;
  for (const c of body) sum ^= c.charCodeAt(0);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, "0")}\r\n`;
};

test("positions outside the frame: counted on the page, the run goes on", async (t) => {
  const world = await s.startSim(simPath, ["--seed", "7"]);
  const proxy = await trackerProxy(world.tracker);
  const { controller, origin, token } = await s.startController(controllerPath, { ...world, tracker: proxy.address },
    ["--duration", "120"]);
  const { log, page, problems } = await s.openView(t, chromium, origin);
  await page.goto(`${origin}/?token=${token}`);
  await log.waitFor((st) => st.phase === "driving", 30000, "driving");
  assert.ok(await page.locator("#out-of-frame").isHidden(), "a count shown before any report outside the frame");
  proxy.inject(nmea("PARTICLE,0,1e308,240") + nmea("PARTICLE,1,-1e308,240") + nmea("PARTICLE,2,nan,240"));
  await page.locator("#out-of-frame-count", { hasText: /^3$/ }).waitFor({ timeout: 5000 });
  assert.ok(await page.locator("#out-of-frame").isVisible());
  const counted = await log.waitFor((st) => st.outOfFrame === 3, 2000, "the count in the state");
  await s.sleep(1000);
  assert.ok(log.entries.filter((e) => e.at > counted.at).every((e) => e.state.phase === "driving"), "the run went on");
  controller.child.kill("SIGTERM");
  assert.strictEqual(await controller.exited, 128 + 15);
  assert.deepStrictEqual(problems.errors, []);
});
