// The run report's page: the plots (SVG) and the replay (drawSnapshot from
// draw.js) from the data run-report embedded (the script of type
// application/json, id run-data). Data is only ever put in as text.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("run-data").textContent);
  const SVG = "http://www.w3.org/2000/svg";
  const robots = data.robots || [];
  const summary = data.summary || {};
  const duration = Math.max(summary.duration || 0, 1e-3);  // [s]

  // One colour per robot, hues a golden angle apart.
  const colourOf = (address) => {
    const k = robots.indexOf(address);
    return `hsl(${Math.round(((k < 0 ? 0 : k) * 137.508) % 360)}, 70%, 40%)`;
  };
  const fixed = (v, digits) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : "–");

  function el(name, attrs, parent) {
    const e = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
    if (parent) parent.appendChild(e);
    return e;
  }
  function label(parent, x, y, text, anchor) {
    const t = el("text", { x, y, "text-anchor": anchor || "start" }, parent);
    t.textContent = text;
    return t;
  }

  // A step of 1, 2 or 5 times a power of ten giving about count ticks.
  function niceStep(range, count) {
    const raw = range / Math.max(count, 1);
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
    return 10 * power;
  }

  // Axes in the 640 × 300 box; returns the mappings from data to the box.
  function chart(svg, xMax, yMax, xLabel, xTicks = true) {
    const W = 640, H = 300, L = 48, R = 12, T = 10, B = 30;
    const ySpan = yMax > 0 ? yMax : 1;
    const x = (v) => L + (v / xMax) * (W - L - R);
    const y = (v) => H - B - (v / ySpan) * (H - T - B);
    const yStep = niceStep(ySpan, 5);
    for (let v = 0; v <= ySpan + 1e-9; v += yStep) {
      el("line", { class: "grid", x1: L, x2: W - R, y1: y(v), y2: y(v) }, svg);
      label(svg, L - 4, y(v) + 4, String(+v.toFixed(6)), "end");
    }
    const xStep = niceStep(xMax, 8);
    for (let v = 0; xTicks && v <= xMax + 1e-9; v += xStep) label(svg, x(v), H - B + 14, String(+v.toFixed(6)), "middle");
    el("line", { class: "axis", x1: L, x2: W - R, y1: H - B, y2: H - B }, svg);
    el("line", { class: "axis", x1: L, x2: L, y1: T, y2: H - B }, svg);
    label(svg, W - R, H - 4, xLabel, "end");
    return { x, y, top: T, bottom: H - B };
  }

  // A polyline through the values of consecutive bins, broken at nulls.
  function binPath(values, width, m) {
    let d = "", pen = false;
    values.forEach((v, k) => {
      if (typeof v !== "number") { pen = false; return; }
      d += `${pen ? "L" : "M"}${m.x((k + 0.5) * width).toFixed(1)},${m.y(v).toFixed(1)}`;
      pen = true;
    });
    return d;
  }
  function maxOf(values) { return values.reduce((a, v) => (typeof v === "number" && v > a ? v : a), 0); }
  function shadeHalts(svg, m) {
    for (const h of data.halts || []) {
      el("rect", { class: "halt", x: m.x(h.t0), y: m.top, width: Math.max(m.x(h.t1) - m.x(h.t0), 1), height: m.bottom - m.top }, svg);
    }
  }

  function drawPaths() {
    const svg = document.getElementById("plot-paths");
    const [w, h] = data.frameSize || [640, 480];
    svg.setAttribute("viewBox", `0 0 ${w} ${h}`);
    el("rect", { x: 0, y: 0, width: w, height: h, fill: "#fff", stroke: "#ddd" }, svg);
    const pattern = data.pattern || [];
    if (pattern.length > 0) {
      el("polygon", { class: "figure", points: pattern.map(([x, y]) => `${x},${y}`).join(" ") }, svg);
      pattern.forEach(([x, y]) => el("circle", { cx: x, cy: y, r: 4, fill: "#555" }, svg));
    }
    (data.paths || []).forEach((segments, k) => {
      for (const segment of segments) {
        if (segment.length < 2) continue;
        el("polyline", { class: "series path", "data-robot": robots[k], stroke: colourOf(robots[k]),
          points: segment.map(([x, y]) => `${x},${y}`).join(" ") }, svg);
      }
    });
  }

  function drawDistance() {
    const svg = document.getElementById("plot-distance");
    const series = data.distance || [];
    const m = chart(svg, duration, Math.max(...series.map((s) => maxOf(s.mean)), 1) * 1.05, "time [s]");
    shadeHalts(svg, m);
    series.forEach((s, k) => {
      const d = binPath(s.mean, s.width, m);
      if (d) el("path", { class: "series", "data-robot": robots[k], stroke: colourOf(robots[k]), d }, svg);
    });
  }

  function drawSeparation() {
    const svg = document.getElementById("plot-separation");
    const s = data.separation || { width: 1, min: [] };
    const safety = summary.safetyDistancePx, diameter = summary.robotDiameterPx;
    const top = Math.max(maxOf(s.min), typeof safety === "number" ? safety : 0) * 1.1;
    const m = chart(svg, duration, Math.max(top, 1), "time [s]");
    shadeHalts(svg, m);
    const d = binPath(s.min, s.width, m);
    if (d) el("path", { class: "series", stroke: "#2c3e50", d }, svg);
    if (typeof safety === "number") {
      el("line", { class: "safety", x1: m.x(0), x2: m.x(duration), y1: m.y(safety), y2: m.y(safety) }, svg);
      label(svg, m.x(duration) - 4, m.y(safety) - 4, `safety ${fixed(safety, 1)} px`, "end");
    }
    if (typeof diameter === "number" && diameter !== safety) {
      el("line", { class: "contact", x1: m.x(0), x2: m.x(duration), y1: m.y(diameter), y2: m.y(diameter) }, svg);
      label(svg, m.x(0) + 4, m.y(diameter) - 4, `contact ${fixed(diameter, 1)} px`);
    }
  }

  function drawSteps() {
    const svg = document.getElementById("plot-steps");
    const steps = data.steps || [];
    const top = Math.max(...steps.map((s) => s.length || 0), 1) * 1.05;
    const m = chart(svg, Math.max(steps.length, 1), top, "step", false);
    const slot = m.x(1) - m.x(0);
    steps.forEach((s, k) => {
      const x0 = m.x(k) + slot * 0.15, w = slot * 0.7;
      el("rect", { class: "step-length", x: x0, y: m.y(s.length), width: w, height: m.y(0) - m.y(s.length) }, svg);
      if (typeof s.all === "number") {
        el("rect", { class: "all-arrived", "data-step": s.step, x: x0, y: m.y(s.all), width: w, height: m.y(0) - m.y(s.all) }, svg);
      }
      s.arrivals.forEach((a, j) => {
        if (typeof a !== "number") return;
        el("circle", { class: "arrival", "data-robot": robots[j], cx: x0 + w * (j + 0.5) / s.arrivals.length, cy: m.y(a), r: 3,
          fill: colourOf(robots[j]) }, svg);
      });
      if (steps.length <= 40 || k % Math.ceil(steps.length / 40) === 0) label(svg, x0 + w / 2, m.bottom + 14, String(s.step), "middle");
    });
  }

  function drawRate() {
    const svg = document.getElementById("plot-rate");
    const r = data.rate || { width: 1, hz: [] };
    const m = chart(svg, duration, Math.max(maxOf(r.hz), 1) * 1.1, "time [s]");
    shadeHalts(svg, m);
    const d = binPath(r.hz, r.width, m);
    if (d) el("path", { class: "series", stroke: "#16a085", d }, svg);
  }

  function fillTable(id, rows) {
    const body = document.querySelector(`#${id} tbody`);
    for (const cells of rows) {
      const tr = document.createElement("tr");
      for (const c of cells) {
        const td = document.createElement("td");
        td.textContent = String(c);
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
  }

  function drawLists() {
    const legend = document.getElementById("legend");
    for (const a of robots) {
      const span = document.createElement("span");
      const swatch = document.createElement("i");
      swatch.style.background = colourOf(a);
      span.appendChild(swatch);
      span.appendChild(document.createTextNode(`robot ${a}`));
      legend.appendChild(span);
    }
    fillTable("halts", (data.halts || []).map((h) => [fixed(h.t0, 2), fixed(h.t1, 2), h.reason || "(none given)"]));
    fillTable("contacts", (data.contacts || []).map((c) => [fixed(c.t, 2), `${c.a} and ${c.b}`, fixed(c.d, 1)]));
    fillTable("events", (data.events || []).map((e) => [fixed(e.t, 3), e.name, JSON.stringify(e.data)]));
    document.getElementById("settings").textContent = JSON.stringify(data.header || {}, null, 2);
  }

  // The replay: frames [t, phase, reason, tracker, pattern, robots...] expanded
  // into the live view's snapshot shape for drawSnapshot.
  function setUpReplay() {
    const replay = data.replay || { frames: [], strings: [], patterns: [] };
    const frames = replay.frames;
    const canvas = document.getElementById("replay");
    const ctx = canvas.getContext("2d");
    const scrub = document.getElementById("scrub");
    const speedChoice = document.getElementById("speed");
    const kTrailSeconds = 10;
    if (frames.length === 0) {
      document.getElementById("replay-phase").textContent = "no snapshots were recorded";
      for (const id of ["play", "pause", "speed", "scrub"]) document.getElementById(id).disabled = true;
      return;
    }
    scrub.max = String(frames.length - 1);
    const robotsOf = (flat) => {
      const out = [];
      for (let k = 0; k + 11 < flat.length; k += 12) {
        out.push({ address: robots[flat[k]], x: flat[k + 1], y: flat[k + 2], theta: flat[k + 3], markX: flat[k + 4],
          markY: flat[k + 5], targetX: flat[k + 6], targetY: flat[k + 7], led: [flat[k + 8], flat[k + 9], flat[k + 10]],
          lost: (flat[k + 11] & 1) !== 0, arrived: (flat[k + 11] & 2) !== 0 });
      }
      return out;
    };
    const expand = (f) => ({ time: f[0], phase: replay.strings[f[1]], reason: replay.strings[f[2]],
      tracker: replay.strings[f[3]], pattern: replay.patterns[f[4]], robots: robotsOf(f[5]) });
    const trailsUpTo = (index) => {
      const trails = new Map();
      for (let k = index; k >= 0 && frames[index][0] - frames[k][0] <= kTrailSeconds; --k) {
        for (const r of robotsOf(frames[k][5])) {
          if (r.lost || typeof r.x !== "number") continue;
          if (!trails.has(r.address)) trails.set(r.address, []);
          trails.get(r.address).unshift({ x: r.x, y: r.y });
        }
      }
      return trails;
    };

    let index = 0, playing = false, clock = frames[0][0], lastNow = null;
    const show = (i) => {
      index = Math.max(0, Math.min(i, frames.length - 1));
      const state = expand(frames[index]);
      drawSnapshot(ctx, state, { colourOf, trails: trailsUpTo(index) });
      scrub.value = String(index);
      document.getElementById("replay-time").textContent = `${fixed(state.time, 1)} s`;
      document.getElementById("replay-phase").textContent = state.reason ? `${state.phase}: ${state.reason}` : state.phase;
      window.replayShown = { index, time: state.time, playing };
    };
    const tick = (now) => {
      if (!playing) return;
      if (lastNow !== null) clock += ((now - lastNow) / 1000) * Number(speedChoice.value);
      lastNow = now;
      let next = index;
      while (next + 1 < frames.length && frames[next + 1][0] <= clock) ++next;
      if (next + 1 >= frames.length && clock >= frames[frames.length - 1][0]) playing = false;
      show(next);
      if (playing) requestAnimationFrame(tick);
    };
    document.getElementById("play").addEventListener("click", () => {
      if (playing) return;
      if (index >= frames.length - 1) show(0);
      playing = true;
      clock = frames[index][0];
      lastNow = null;
      requestAnimationFrame(tick);
    });
    document.getElementById("pause").addEventListener("click", () => {
      playing = false;
      show(index);
    });
    scrub.addEventListener("input", () => {
      show(Number(scrub.value));
      clock = frames[index][0];
    });
    show(0);
  }

  drawPaths();
  drawDistance();
  drawSeparation();
  drawSteps();
  drawRate();
  drawLists();
  setUpReplay();
  window.reportReady = true;
}());
