// Draws one snapshot of a run on a canvas: the camera frame (the state's
// frameWidth × frameHeight px, 640 × 480 when it gives none)
// zoomed and panned as asked, the pattern, each target's arrival circle,
// every robot in a colour of its own (from its address) with its LED colour
// as a dotted inner ring, its heading, rear mark, trail and line to its target, the
// tracker's unnamed marks while identification goes on, labels that give
// way to each other, and a scale bar once the scale is known. The snapshot
// has the live view's shape (docs/live-view.md); the live view's page
// (app.js) and run-report's replay (report/web/report.js) both draw with it.
"use strict";

var ViewDraw = (function () {
  const kFrame = { width: 640, height: 480 };  // [px] the camera image
  const kDefaultRadius = 15;                   // [px] a robot before the scale is known
  const isNumber = (v) => typeof v === "number" && Number.isFinite(v);
  // A target of (0, 0) is none yet: no pattern point lies on the frame's corner.
  const hasTarget = (r) => isNumber(r.targetX) && isNumber(r.targetY) && (r.targetX !== 0 || r.targetY !== 0);

  // A robot's own colour: consecutive addresses a golden angle of hue apart,
  // in three lightnesses, so neighbours in a swarm of 100 never look alike.
  function robotColour(address) {
    const a = Math.abs(Math.round(Number(address) || 0));
    const hue = Math.round((a * 137.508) % 360);
    const light = [38, 50, 30][a % 3];
    return `hsl(${hue}, 72%, ${light}%)`;
  }

  // LED levels run 0..50; null for a dark LED.
  function ledColour(led) {
    if (!Array.isArray(led) || led.length !== 3) return null;
    const [r, g, b] = led.map((v) => Math.round(Math.max(0, Math.min(Number(v) || 0, 50)) * 255 / 50));
    return r + g + b === 0 ? null : `rgb(${r}, ${g}, ${b})`;
  }

  // Image [px] to canvas pixels and back, for a view {zoom, cx, cy}: the
  // image point (cx, cy) at the canvas centre, the whole frame at zoom 1.
  function transformFor(canvas, view, frame) {
    const v = Object.assign({ zoom: 1, cx: frame.width / 2, cy: frame.height / 2 }, view || {});
    const k = Math.min(canvas.width / frame.width, canvas.height / frame.height) * v.zoom;
    const tx = canvas.width / 2 - v.cx * k, ty = canvas.height / 2 - v.cy * k;
    return {
      k, tx, ty,
      toCanvas: (x, y) => [x * k + tx, y * k + ty],
      toImage: (sx, sy) => [(sx - tx) / k, (sy - ty) / k],
    };
  }

  function overlaps(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  // Labels placed one after another (the picked robot's first), each in the
  // first of eight places beside its robot that covers no robot, no label
  // placed before it and nothing taken (the points' names, the scale bar,
  // the page's buttons over the frame); one without such a place is left
  // out, but for the picked robot's, which comes first and goes beside its
  // robot whatever it covers.
  function placeLabels(ctx, items, discs, taken, canvas, unit) {
    const placed = [];
    const h = 13 * unit, gap = 3 * unit;
    for (const it of items) {
      const w = ctx.measureText(it.text).width + 4 * unit;
      const r = it.r;
      const spots = [[r + gap, -h / 2], [-r - gap - w, -h / 2], [-w / 2, -r - gap - h], [-w / 2, r + gap],
        [r * 0.7, -r * 0.7 - h], [r * 0.7, r * 0.7], [-r * 0.7 - w, -r * 0.7 - h], [-r * 0.7 - w, r * 0.7]];
      let fallback = null;  // the picked robot's label goes in the first place on the canvas if none is free
      for (const [dx, dy] of spots) {
        const box = { x: it.sx + dx, y: it.sy + dy, w, h };
        if (box.x < 0 || box.y < 0 || box.x + box.w > canvas.width || box.y + box.h > canvas.height) continue;
        if (!fallback && it.force) fallback = box;
        if (placed.some((p) => overlaps(p.box, box)) || discs.some((d) => overlaps(d, box)) ||
            taken.some((b) => overlaps(b, box))) continue;
        fallback = null;
        placed.push({ it, box });
        break;
      }
      if (fallback) placed.push({ it, box: fallback });
    }
    return placed;
  }

  // A bar of 1, 2, 5, 10, 20, 50 or 100 cm, the longest under 140 CSS
  // pixels, bottom left; the place it takes.
  function drawScaleBar(ctx, canvas, k, cmPerPixel, unit) {
    let cm = 1;
    for (const c of [1, 2, 5, 10, 20, 50, 100]) if ((c / cmPerPixel) * k <= 140 * unit) cm = c;
    const length = (cm / cmPerPixel) * k;
    const x = 12 * unit, y = canvas.height - 14 * unit;
    ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
    ctx.fillRect(x - 6 * unit, y - 18 * unit, length + 12 * unit, 26 * unit);
    ctx.strokeStyle = "#222";
    ctx.lineWidth = 2 * unit;
    ctx.beginPath();
    ctx.moveTo(x, y - 5 * unit);
    ctx.lineTo(x, y);
    ctx.lineTo(x + length, y);
    ctx.lineTo(x + length, y - 5 * unit);
    ctx.stroke();
    ctx.fillStyle = "#222";
    ctx.fillText(`${cm} cm`, x + 2 * unit, y - 17 * unit);
    return { cm, box: { x: x - 6 * unit, y: y - 18 * unit, w: length + 12 * unit, h: 26 * unit } };
  }

  function drawPattern(ctx, pattern, px) {
    ctx.strokeStyle = "#b8b8b8";
    ctx.lineWidth = px;
    ctx.setLineDash([6 * px, 6 * px]);
    ctx.beginPath();
    pattern.forEach(([x, y], k) => (k === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    if (pattern.length > 2) ctx.closePath();
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = "#666";
    for (const [x, y] of pattern) {
      ctx.beginPath();
      ctx.arc(x, y, 3 * px, 0, 2 * Math.PI);
      ctx.fill();
    }
    return pattern.length <= 16;  // few enough points to name
  }

  function drawTrail(ctx, trail, colour, px, strong) {
    if (!trail || trail.length < 2) return;
    ctx.strokeStyle = colour;
    ctx.globalAlpha = strong ? 0.95 : 0.5;
    ctx.lineWidth = (strong ? 3.5 : 2) * px;
    ctx.beginPath();
    trail.forEach((p, k) => (k === 0 || p.gap ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
    ctx.stroke();
    ctx.globalAlpha = 1;
  }

  function drawRobot(ctx, r, radius, colour, px, o) {
    const led = ledColour(r.led);
    ctx.beginPath();
    ctx.arc(r.x, r.y, radius, 0, 2 * Math.PI);
    ctx.fillStyle = colour;
    ctx.fill();
    // The LED colour as a dotted ring inside the body, on a dark line so a
    // pale LED shows on a pale robot: never a solid ring outside it, which
    // is how the states (orange blocked, red lost, black picked) are drawn.
    if (led) {
      ctx.lineCap = "round";
      ctx.setLineDash([0.01, radius * 0.36]);
      ctx.strokeStyle = "rgba(0, 0, 0, 0.55)";
      ctx.lineWidth = radius * 0.3;
      ctx.beginPath();
      ctx.arc(r.x, r.y, radius * 0.62, 0, 2 * Math.PI);
      ctx.stroke();
      ctx.strokeStyle = led;
      ctx.lineWidth = radius * 0.22;
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.lineCap = "butt";
    }
    if (r.lost || r.blocked) {
      ctx.strokeStyle = r.lost ? "#c0392b" : "#e67e22";
      ctx.lineWidth = 3 * px;
      ctx.setLineDash(r.lost ? [4 * px, 3 * px] : []);
      ctx.beginPath();
      ctx.arc(r.x, r.y, radius * 1.4, 0, 2 * Math.PI);
      ctx.stroke();
      ctx.setLineDash([]);
    }
    if (o.picked) {
      ctx.strokeStyle = "#111";
      ctx.lineWidth = 2.5 * px;
      ctx.beginPath();
      ctx.arc(r.x, r.y, radius * 1.6, 0, 2 * Math.PI);
      ctx.stroke();
    }
    const a = (isNumber(r.theta) ? r.theta : 0) * Math.PI / 180;  // counter-clockwise with y up
    ctx.strokeStyle = "#fff";
    ctx.lineWidth = 2 * px;
    ctx.beginPath();
    ctx.moveTo(r.x, r.y);
    ctx.lineTo(r.x + Math.cos(a) * radius * 1.3, r.y - Math.sin(a) * radius * 1.3);
    ctx.stroke();
    if (isNumber(r.markX) && isNumber(r.markY)) {
      ctx.fillStyle = "#e74c3c";
      ctx.beginPath();
      ctx.arc(r.markX, r.markY, 2.5 * px, 0, 2 * Math.PI);
      ctx.fill();
    }
  }

  // options: view {zoom, cx, cy}; pixelRatio (canvas pixels per CSS pixel);
  // trails (address -> [{x, y, gap}]); colourOf (address -> CSS colour; the
  // robot's own by default); picked (an address: its trail, target and
  // circle stand out); frameWidth, frameHeight [px]; robotRadius [px];
  // reserved ([{x, y, w, h}] in CSS pixels: what lies over the canvas, no label goes there).
  // Returns the robots drawn (their addresses), the labels drawn ({address,
  // x, y, w, h} in CSS pixels), the scale bar's length [cm] and the transform.
  function draw(ctx, state, options) {
    // The frame the state says (the controller's --frame), else the built-in one.
    const side = (v, d) => (Number.isInteger(v) && v > 0 ? v : d);
    const o = Object.assign({ view: null, pixelRatio: 1, trails: null, colourOf: null, picked: null,
      frameWidth: side(state.frameWidth, kFrame.width), frameHeight: side(state.frameHeight, kFrame.height),
      robotRadius: null, reserved: [] }, options);
    const canvas = ctx.canvas;
    const unit = o.pixelRatio;
    const t = transformFor(canvas, o.view, { width: o.frameWidth, height: o.frameHeight });
    const px = unit / t.k;  // one CSS pixel in image pixels
    const colourOf = o.colourOf || robotColour;
    const pattern = Array.isArray(state.pattern) ? state.pattern : [];
    const robots = (state.robots || []).filter((r) => r.seen !== false && isNumber(r.x) && isNumber(r.y));
    const radius = o.robotRadius || (isNumber(state.robotDiameterPx) && state.robotDiameterPx > 0
      ? state.robotDiameterPx / 2 : kDefaultRadius);
    const picked = o.picked === null || o.picked === undefined ? null : o.picked;
    const anyPicked = picked !== null && robots.some((r) => r.address === picked);
    const placing = state.phase !== "identifying" && state.phase !== "calibrating";

    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = "#dcdcd8";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(t.k, 0, 0, t.k, t.tx, t.ty);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, o.frameWidth, o.frameHeight);
    const namePoints = drawPattern(ctx, pattern, px);

    const arrival = isNumber(state.arrivalRadiusPx) ? state.arrivalRadiusPx : 0;
    if (arrival > 0 && placing) {
      const drawn = new Set();
      ctx.setLineDash([3 * px, 4 * px]);
      for (const r of robots) {
        if (!hasTarget(r)) continue;
        const strong = anyPicked && r.address === picked;
        const key = `${r.targetX},${r.targetY}`;
        if (drawn.has(key) && !strong) continue;
        drawn.add(key);
        ctx.strokeStyle = strong ? colourOf(r.address) : "rgba(0, 0, 0, 0.18)";
        ctx.lineWidth = (strong ? 2 : 1) * px;
        ctx.beginPath();
        ctx.arc(r.targetX, r.targetY, arrival, 0, 2 * Math.PI);
        ctx.stroke();
      }
      ctx.setLineDash([]);
    }

    for (const r of robots) {
      const strong = anyPicked && r.address === picked;
      if (o.trails) {
        ctx.globalAlpha = anyPicked && !strong ? 0.35 : 1;
        drawTrail(ctx, o.trails.get(r.address), colourOf(r.address), px, strong);
        ctx.globalAlpha = 1;
      }
      if (placing && hasTarget(r)) {
        ctx.lineWidth = (strong ? 2.5 : 1) * px;
        ctx.strokeStyle = strong ? colourOf(r.address) : "rgba(0, 0, 0, 0.3)";
        ctx.setLineDash(strong ? [] : [3 * px, 4 * px]);
        ctx.beginPath();
        ctx.moveTo(r.x, r.y);
        ctx.lineTo(r.targetX, r.targetY);
        ctx.stroke();
        ctx.setLineDash([]);
      }
    }

    // The tracker's marks no robot is matched to (all of them before
    // identification finds the robots): grey, unnamed.
    for (const m of Array.isArray(state.marks) ? state.marks : []) {
      if (!Array.isArray(m) || !isNumber(m[0]) || !isNumber(m[1])) continue;
      ctx.fillStyle = "rgba(110, 110, 110, 0.55)";
      ctx.beginPath();
      ctx.arc(m[0], m[1], radius * 0.6, 0, 2 * Math.PI);
      ctx.fill();
    }

    for (const r of robots) drawRobot(ctx, r, radius, colourOf(r.address), px, { picked: anyPicked && r.address === picked });

    // Text in canvas pixels, so it reads the same at every zoom.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.font = `${11 * unit}px system-ui, sans-serif`;
    ctx.textBaseline = "top";
    const taken = o.reserved.map((b) => ({ x: b.x * unit, y: b.y * unit, w: b.w * unit, h: b.h * unit }));
    if (namePoints) {
      ctx.fillStyle = "#777";
      pattern.forEach(([x, y], k) => {
        const [sx, sy] = t.toCanvas(x, y);
        const name = `point ${k}`;
        ctx.fillText(name, sx + 5 * unit, sy - 15 * unit);
        taken.push({ x: sx + 5 * unit, y: sy - 15 * unit, w: ctx.measureText(name).width, h: 12 * unit });
      });
    }
    let scale = null;
    if (isNumber(state.cmPerPixel) && state.cmPerPixel > 0) {
      scale = drawScaleBar(ctx, canvas, t.k, state.cmPerPixel, unit);
      taken.push(scale.box);
    }
    const sr = radius * 1.4 * t.k;
    const discs = robots.map((r) => {
      const [sx, sy] = t.toCanvas(r.x, r.y);
      return { x: sx - sr, y: sy - sr, w: 2 * sr, h: 2 * sr };
    });
    const items = robots.map((r) => {
      const [sx, sy] = t.toCanvas(r.x, r.y);
      return { address: r.address, text: String(r.address), sx, sy, r: sr, force: r.address === picked };
    }).sort((a, b) => (a.address === picked ? -1 : b.address === picked ? 1 : a.address - b.address));
    ctx.font = `${12 * unit}px system-ui, sans-serif`;
    const labels = placeLabels(ctx, items, discs, taken, canvas, unit);
    for (const { it, box } of labels) {
      ctx.fillStyle = "rgba(255, 255, 255, 0.8)";
      ctx.fillRect(box.x, box.y, box.w, box.h);
      ctx.fillStyle = it.address === picked ? "#000" : "#222";
      ctx.fillText(it.text, box.x + 2 * unit, box.y + 1 * unit);
    }
    const scaleCm = scale ? scale.cm : null;
    ctx.restore();
    return {
      transform: t,
      scaleCm,
      robots: robots.map((r) => r.address),
      labels: labels.map(({ it, box }) => ({ address: it.address, x: box.x / unit, y: box.y / unit, w: box.w / unit,
        h: box.h / unit })),
    };
  }

  return { draw, robotColour, ledColour, transformFor, frame: kFrame };
}());

// The replay's entry point (run-report), and the page's.
function drawSnapshot(ctx, state, options) { return ViewDraw.draw(ctx, state, options); }

if (typeof module !== "undefined") module.exports = { drawSnapshot, ViewDraw };
