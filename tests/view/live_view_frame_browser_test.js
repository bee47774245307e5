// The live view in a real headless Chromium on a 1280 x 720 camera frame:
// arena-sim plays a tag tracker on a table of that shape, the controller
// reads it with --frame 1280x720 and identifies by tags. The page draws the
// whole wide frame: every robot, also those beyond x = 640, lies on the
// canvas, and the frame's far corner is its edge.
//
// node live_view_frame_browser_test.js ARENA_SIM POSITION_CONTROLLER NODE_MODULES OUTPUT_DIR
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const s = require("./browser_support.js");

const [simPath, controllerPath, nodeModules, outputDir] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, "playwright-core"));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "live-view-frame-"));
after(() => {
  s.stopChildren();
  fs.rmSync(work, { recursive: true, force: true });
});

test("a 1280 x 720 frame is drawn whole, its robots on the canvas", async (t) => {
  const tags = path.join(work, "tags.json");
  fs.writeFileSync(tags, JSON.stringify({ 2001: 5, 2002: 6, 2003: 7, 2004: 8 }));
  const world = await s.startSim(simPath, ["--seed", "6", "--frame", "1280x720", "--tracker-tags", "--tags", tags,
    "--tracker-headings"]);
  const { origin, token } = await s.startController(controllerPath, world, ["--duration", "120", "--frame", "1280x720",
    "--identify", "tags", "--tags", tags]);
  const { page, problems } = await s.openView(t, chromium, origin);
  await page.goto(`${origin}/?token=${token}`);
  await page.waitForFunction(() => viewState && viewState.phase === "driving" && window.viewDrawn.length === 4,
    null, { timeout: 60000 });
  const state = await page.evaluate(() => viewState);
  assert.strictEqual(state.frameWidth, 1280);
  assert.strictEqual(state.frameHeight, 720);
  assert.ok(state.robots.some((r) => r.x > 700), "a robot beyond a 640 px frame, to see it drawn");
  const canvasBox = await s.box(page, "#arena");
  for (const r of state.robots) {
    const at = await s.robotOnPage(page, r.address);
    assert.ok(at.x >= canvasBox.x && at.x <= canvasBox.x + canvasBox.width &&
      at.y >= canvasBox.y && at.y <= canvasBox.y + canvasBox.height, `robot ${r.address} at (${r.x}, ${r.y}) off the canvas`);
  }
  // The whole frame fits the canvas at zoom 1, its far corner on an edge.
  const corner = await page.evaluate(() => {
    const tr = ViewDraw.transformFor(canvas, viewport, frame);
    const [x, y] = tr.toCanvas(1280, 720);
    return { x, y, w: canvas.width, h: canvas.height };
  });
  assert.ok(corner.x <= corner.w + 0.5 && corner.y <= corner.h + 0.5, `the frame's corner off the canvas: ${JSON.stringify(corner)}`);
  assert.ok(Math.abs(corner.x - corner.w) < 1 || Math.abs(corner.y - corner.h) < 1, `the frame does not fill the canvas: ${JSON.stringify(corner)}`);
  await s.shot(page, outputDir, "frame-1280x720");
  assert.deepStrictEqual(problems.errors, [], "errors on the page");
  assert.deepStrictEqual(problems.network, [], "failed requests");
});
