// The run report's page: the robot table, the plots (SVG) and the replay
// (drawSnapshot from draw.js) from the data run-report embedded (the script
// of id run-data: the JSON text gzipped, in base64, inflated here by the
// browser's DecompressionStream). Data is only ever put in as text.
"use strict";

// The embedded data, inflated and parsed.
async function loadRunData() {
  const text = document.getElementById("run-data").textContent.replace(/\s+/g, "");
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let k = 0; k < raw.length; ++k) bytes[k] = raw.charCodeAt(k);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
  return JSON.parse(await new Response(stream).text());
}

loadRunData().then((data) => showReport(data), (e) => {
  document.getElementById("source").textContent += ` — the page's data cannot be read: ${e.message}`;
  window.reportFailed = String(e.message);
});

function showReport(data) {
  const SVG = "http://www.w3.org/2000/svg";
  const robots = data.robots || [];
  const summary = data.summary || {};
  const duration = Math.max(summary.duration || 0, 1e-3);  // [s]
  const table = data.robotTable || { columns: [], rows: [] };
  const cmPerPx = typeof table.cmPerPx === "number" && table.cmPerPx > 0 ? table.cmPerPx : null;

  // Each robot in the live view's colour of its address.
  const colourOf = (address) => ViewDraw.robotColour(address);
  const fixed = (v, digits) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : "–");
  // A length [px] in centimetres with the pixels beside it; pixels alone before calibration.
  const length = (px, digits = 1) => {
    if (typeof px !== "number" || !Number.isFinite(px)) return "–";
    return cmPerPx ? `${(px * cmPerPx).toFixed(digits)} cm (${px.toFixed(1)} px)` : `${px.toFixed(1)} px`;
  };
  const byAddress = [...robots].sort((a, b) => a - b);

  // The paths as the page packs them: whole pixels, each point the change from the one before.
  const paths = (data.paths || []).map((segments) => segments.map((flat) => {
    if (!data.pathsPacked) return flat;
    const points = [];
    let x = 0, y = 0;
    for (let k = 0; k + 1 < flat.length; k += 2) points.push([x += flat[k], y += flat[k + 1]]);
    return points;
  }));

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

  // Axes in the 640 × 300 box (320 with the phase band under a time axis);
  // returns the mappings from data to the box.
  function chart(svg, xMax, yMax, xLabel, xTicks = true, band = false) {
    const W = 640, H = band ? 320 : 300, L = 48, R = 12, T = 10, B = band ? 50 : 30;
    svg.setAttribute("viewBox", `0 0 ${W} ${H}`);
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
    const m = { x, y, top: T, bottom: H - B };
    if (band) phaseBand(svg, m, H - B + 20);
    return m;
  }

  // The run's phases as a band of colours under a time axis, each span
  // named in its tooltip.
  const kPhaseColours = { connecting: "#b0b7bd", identifying: "#8e44ad", calibrating: "#2980b9",
    driving: "#27ae60", held: "#e67e22", halted: "#c0392b" };
  function phaseBand(svg, m, top) {
    const g = el("g", { class: "phase-band" }, svg);
    for (const [t0, t1, phase] of data.phases || []) {
      if (typeof t0 !== "number" || typeof t1 !== "number") continue;
      const r = el("rect", { class: "phase", "data-phase": phase, x: m.x(Math.max(t0, 0)), y: top,
        width: Math.max(m.x(Math.min(t1, duration)) - m.x(Math.max(t0, 0)), 0.5), height: 10,
        fill: kPhaseColours[phase] || "#999" }, g);
      const title = el("title", {}, r);
      title.textContent = `${phase}, ${fixed(t0, 1)} to ${fixed(t1, 1)} s`;
    }
  }
  function phaseLegend() {
    const legend = document.getElementById("phase-legend");
    for (const [phase, colour] of Object.entries(kPhaseColours)) {
      const span = document.createElement("span");
      const swatch = document.createElement("i");
      swatch.style.background = colour;
      span.appendChild(swatch);
      span.appendChild(document.createTextNode(phase));
      legend.appendChild(span);
    }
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
    paths.forEach((segments, k) => {
      for (const segment of segments) {
        if (segment.length < 2) continue;
        el("polyline", { class: "series path", "data-robot": robots[k], stroke: colourOf(robots[k]),
          points: segment.map(([x, y]) => `${x},${y}`).join(" ") }, svg);
      }
    });
  }

  function drawDistance() {
    const svg = document.getElementById("plot-distance");
    const unit = cmPerPx || 1;  // the plot in centimetres once the scale is known
    const series = (data.distance || []).map((s) => ({ width: s.width,
      mean: (s.mean || []).map((v) => (typeof v === "number" ? v * unit : v)) }));
    document.querySelector("#distance-caption").textContent =
      `Distance to target over time [${cmPerPx ? "cm" : "px"}]`;
    const m = chart(svg, duration, Math.max(...series.map((s) => maxOf(s.mean)), cmPerPx ? 0.2 : 1) * 1.05, "time [s]",
      true, true);
    shadeHalts(svg, m);
    series.forEach((s, k) => {
      const d = binPath(s.mean, s.width, m);
      if (d) el("path", { class: "series", "data-robot": robots[k], stroke: colourOf(robots[k]), d }, svg);
    });
  }

  function drawSeparation() {
    const svg = document.getElementById("plot-separation");
    const unit = cmPerPx || 1;
    const given = data.separation || { width: 1, min: [] };
    const s = { width: given.width, min: (given.min || []).map((v) => (typeof v === "number" ? v * unit : v)) };
    const safetyPx = summary.safetyDistancePx, diameterPx = summary.robotDiameterPx;
    const safety = typeof safetyPx === "number" ? safetyPx * unit : safetyPx;
    const diameter = typeof diameterPx === "number" ? diameterPx * unit : diameterPx;
    document.querySelector("#separation-caption").textContent =
      `Least distance between two robots' centres over time, against the safety distance [${cmPerPx ? "cm" : "px"}]`;
    const top = Math.max(maxOf(s.min), typeof safety === "number" ? safety : 0) * 1.1;
    const m = chart(svg, duration, Math.max(top, cmPerPx ? 0.2 : 1), "time [s]", true, true);
    shadeHalts(svg, m);
    const d = binPath(s.min, s.width, m);
    if (d) el("path", { class: "series", stroke: "#2c3e50", d }, svg);
    if (typeof safety === "number") {
      el("line", { class: "safety", x1: m.x(0), x2: m.x(duration), y1: m.y(safety), y2: m.y(safety) }, svg);
      label(svg, m.x(duration) - 4, m.y(safety) - 4, `safety ${length(safetyPx)}`, "end");
    }
    if (typeof diameter === "number" && diameter !== safety) {
      el("line", { class: "contact", x1: m.x(0), x2: m.x(duration), y1: m.y(diameter), y2: m.y(diameter) }, svg);
      label(svg, m.x(0) + 4, m.y(diameter) - 4, `contact ${length(diameterPx)}`);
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
        const dot = el("circle", { class: "arrival", "data-robot": robots[j], cx: x0 + w * (j + 0.5) / s.arrivals.length,
          cy: m.y(a), r: 3, fill: colourOf(robots[j]) }, svg);
        el("title", {}, dot).textContent = `robot ${robots[j]}: ${fixed(a, 2)} s after step ${s.step} began`;
      });
      // The step's slowest arrival named: ringed, and its address above it
      // while the steps leave room (at most 40).
      let slowest = -1;
      s.arrivals.forEach((a, j) => { if (typeof a === "number" && (slowest < 0 || a > s.arrivals[slowest])) slowest = j; });
      if (slowest >= 0) {
        const cx = x0 + w * (slowest + 0.5) / s.arrivals.length, cy = m.y(s.arrivals[slowest]);
        el("circle", { class: "slowest-ring", cx, cy, r: 5.5 }, svg);
        if (steps.length <= 40) {
          const t = label(svg, cx, cy - 8, String(robots[slowest]), "middle");
          t.setAttribute("class", "slowest");
        }
      }
      if (steps.length <= 40 || k % Math.ceil(steps.length / 40) === 0) label(svg, x0 + w / 2, m.bottom + 14, String(s.step), "middle");
    });
  }

  function drawRate() {
    const svg = document.getElementById("plot-rate");
    const r = data.rate || { width: 1, hz: [] };
    const m = chart(svg, duration, Math.max(maxOf(r.hz), 1) * 1.1, "time [s]", true, true);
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

  // An event as a sentence; one this page does not know as its name and fields.
  const short = (v) => (typeof v === "number" ? String(+v.toPrecision(4)) : JSON.stringify(v));
  function sentence(e) {
    const d = e.data && typeof e.data === "object" && !Array.isArray(e.data) ? e.data : {};
    const has = (k) => d[k] !== undefined && d[k] !== null && d[k] !== "";
    switch (e.name) {
    case "phase": return `phase ${d.phase || "?"}${has("reason") ? ` (${d.reason})` : ""}${has("from") ? `, after ${d.from}` : ""}`;
    case "halt": return `robots halted: ${has("reason") ? d.reason : "no reason given"}`;
    case "halt-end": return `halt ended${has("reason") ? ` (it was: ${d.reason})` : ""}`;
    case "stop": return "Stop pressed in the live view";
    case "resume": return "Resume pressed in the live view";
    case "identify": return `identification ${d.ok === false ? "failed" : "done"}${has("mode") ? ` (${d.mode})` : ""}` +
      `${typeof d.seconds === "number" ? ` in ${d.seconds.toFixed(1)} s` : ""}${has("rounds") ? `, ${short(d.rounds)} rounds` : ""}`;
    case "identify-again": return `identifying the robots again: ${has("cause") ? d.cause : "no cause given"}`;
    case "calibrate": {
      const across = typeof d.robotDiameterPx === "number" && typeof d.cmPerPx === "number"
        ? `${(d.robotDiameterPx * d.cmPerPx).toFixed(1)} cm (${d.robotDiameterPx.toFixed(1)} px)` : `${short(d.robotDiameterPx)} px`;
      const safety = typeof d.safetyDistancePx === "number"
        ? `, safety distance ${typeof d.cmPerPx === "number" ? `${(d.safetyDistancePx * d.cmPerPx).toFixed(1)} cm (${d.safetyDistancePx.toFixed(1)} px)` : `${d.safetyDistancePx.toFixed(1)} px`}` : "";
      return `calibrated: a robot ${across} across, ${short(d.cmPerPx)} cm/px${safety}`;
    }
    case "step": return `step ${has("step") ? short(d.step) : "?"} began`;
    case "formed": return `every robot stood on its point${typeof d.seconds === "number" ? `, ${d.seconds.toFixed(1)} s after driving began` : ""}`;
    case "tracker": return `tracker ${d.state || "?"}${has("was") ? ` (was ${d.was})` : ""}`;
    case "reconnect": return "tracker connected again";
    case "end": return `run ended: ${has("why") ? d.why : "no reason given"}`;
    default: {
      const fields = Object.entries(d).map(([k, v]) => `${k} ${short(v)}`).join(", ");
      return fields ? `${e.name}: ${fields}` : String(e.name);
    }
    }
  }

  // The robot table: one row per robot, sortable by any column (a click on
  // its heading; again for the other way), the slowest first to begin with
  // (the most missed steps, then the worst arrival time).
  function drawRobotTable() {
    const col = {};
    (table.columns || []).forEach((name, k) => { col[name] = k; });
    const rows = (table.rows || []).map((r) => {
      const o = {};
      for (const [name, k] of Object.entries(col)) o[name] = r[k];
      return o;
    });
    const columns = [
      { key: "address", head: "robot", cell: (r) => r.address },
      { key: "arrivals", head: "arrivals", cell: (r) => r.arrivals },
      { key: "meanArrival", head: "mean [s]", cell: (r) => fixed(r.meanArrival, 2) },
      { key: "worstArrival", head: "worst [s]", cell: (r) => (typeof r.worstArrival === "number" ? `${r.worstArrival.toFixed(2)} (step ${r.worstStep})` : "–") },
      { key: "misses", head: "missed steps", cell: (r) => r.misses },
      { key: "pathPx", head: "path", cell: (r) => length(r.pathPx, 0) },
      { key: "closestPx", head: "closest approach", cell: (r) => (typeof r.closestPx === "number"
        ? `${length(r.closestPx)} to ${r.closestTo} at ${fixed(r.closestAt, 1)} s` : "–") },
      { key: "lostSeconds", head: "lost [s]", cell: (r) => fixed(r.lostSeconds, 1) },
      { key: "blockedSeconds", head: "blocked [s]", cell: (r) => fixed(r.blockedSeconds, 1) },
    ];
    const head = document.querySelector("#robots thead tr");
    const body = document.querySelector("#robots tbody");
    const value = (r, key) => (typeof r[key] === "number" ? r[key] : null);
    // Numbers before gaps whichever way; ties by address.
    const compare = (key, down) => (a, b) => {
      const x = value(a, key), y = value(b, key);
      if (x === y) return 0;
      if (x === null) return 1;
      if (y === null) return -1;
      return down ? y - x : x - y;
    };
    const byAddressOf = (a, b) => a.address - b.address;
    const slowestFirst = (a, b) => compare("misses", true)(a, b) || compare("worstArrival", true)(a, b) ||
      compare("meanArrival", true)(a, b) || byAddressOf(a, b);
    let sorted = { key: null, down: true };
    const show = () => {
      const order = [...rows].sort(sorted.key === null ? slowestFirst
        : (a, b) => compare(sorted.key, sorted.down)(a, b) || byAddressOf(a, b));
      body.textContent = "";
      for (const r of order) {
        const tr = document.createElement("tr");
        tr.dataset.address = String(r.address);
        for (const c of columns) {
          const td = document.createElement("td");
          if (c.key === "address") {
            const swatch = document.createElement("i");
            swatch.className = "swatch";
            swatch.style.background = colourOf(r.address);
            td.appendChild(swatch);
          }
          td.appendChild(document.createTextNode(String(c.cell(r))));
          tr.appendChild(td);
        }
        body.appendChild(tr);
      }
      for (const th of head.children) {
        const key = th.dataset.key;
        const on = sorted.key === null ? key === "misses" : key === sorted.key;
        th.setAttribute("aria-sort", on ? (sorted.key === null || sorted.down ? "descending" : "ascending") : "none");
      }
    };
    for (const c of columns) {
      const th = document.createElement("th");
      th.dataset.key = c.key;
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = c.head;
      button.addEventListener("click", () => {
        // A first click sorts the most first (the address the lowest first).
        sorted = sorted.key === c.key ? { key: c.key, down: !sorted.down } : { key: c.key, down: c.key !== "address" };
        show();
      });
      th.appendChild(button);
      head.appendChild(th);
    }
    show();
  }

  function drawLists() {
    const legend = document.getElementById("legend");
    for (const a of byAddress) {
      const span = document.createElement("span");
      const swatch = document.createElement("i");
      swatch.style.background = colourOf(a);
      span.appendChild(swatch);
      span.appendChild(document.createTextNode(`robot ${a}`));
      legend.appendChild(span);
    }
    fillTable("halts", (data.halts || []).map((h) => [fixed(h.t0, 2), fixed(h.t1, 2), h.reason || "(none given)"]));
    fillTable("contacts", (data.contacts || []).map((c) => [fixed(c.t, 2), `${Math.min(c.a, c.b)} and ${Math.max(c.a, c.b)}`, length(c.d)]));
    fillTable("events", (data.events || []).map((e) => [fixed(e.t, 2), sentence(e)]));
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
    // Each frame's robots as whole numbers again: positions in 1/perPx px,
    // every number but the index and flags the change from the same robot's
    // in the frame before (ReplayFrames.h); NaN where the snapshot had none.
    const perPx = replay.perPx || 1;
    const bases = new Map();
    const absolute = frames.map((f) => {
      const flat = f[5], out = new Float64Array(flat.length);
      for (let k = 0; k + 11 < flat.length; k += 12) {
        const index = flat[k];
        if (!bases.has(index)) bases.set(index, new Float64Array(12));
        const base = bases.get(index);
        out[k] = index;
        for (let j = 1; j < 11; ++j) {
          const change = flat[k + j];
          if (typeof change === "number") {
            base[j] += change;
            out[k + j] = base[j];
          } else {
            out[k + j] = NaN;
          }
        }
        out[k + 11] = flat[k + 11];
      }
      return out;
    });
    const nan = (v) => (Number.isNaN(v) ? undefined : v);
    const robotsOf = (flat) => {
      const out = [];
      for (let k = 0; k + 11 < flat.length; k += 12) {
        const x = nan(flat[k + 1] / perPx), y = nan(flat[k + 2] / perPx);
        out.push({ address: robots[flat[k]], x, y, theta: nan(flat[k + 3]),
          markX: nan(flat[k + 4] / perPx + x), markY: nan(flat[k + 5] / perPx + y),
          targetX: nan(flat[k + 6] / perPx), targetY: nan(flat[k + 7] / perPx),
          led: [flat[k + 8], flat[k + 9], flat[k + 10]].map((v) => (Number.isNaN(v) ? 0 : v)),
          lost: (flat[k + 11] & 1) !== 0, arrived: (flat[k + 11] & 2) !== 0, seen: (flat[k + 11] & 4) === 0 });
      }
      return out;
    };
    const expand = (i) => ({ time: frames[i][0], phase: replay.strings[frames[i][1]], reason: replay.strings[frames[i][2]],
      tracker: replay.strings[frames[i][3]], pattern: replay.patterns[frames[i][4]], cmPerPixel: cmPerPx || 0,
      robotDiameterPx: summary.robotDiameterPx || 0, robots: robotsOf(absolute[i]) });
    const trailsUpTo = (index) => {
      const trails = new Map();
      for (let k = index; k >= 0 && frames[index][0] - frames[k][0] <= kTrailSeconds; --k) {
        for (const r of robotsOf(absolute[k])) {
          if (r.lost || !r.seen || typeof r.x !== "number") continue;
          if (!trails.has(r.address)) trails.set(r.address, []);
          trails.get(r.address).unshift({ x: r.x, y: r.y });
        }
      }
      return trails;
    };

    let index = 0, playing = false, clock = frames[0][0], lastNow = null;
    const show = (i) => {
      index = Math.max(0, Math.min(i, frames.length - 1));
      const state = expand(index);
      drawSnapshot(ctx, state, { colourOf, trails: trailsUpTo(index) });
      scrub.value = String(index);
      document.getElementById("replay-time").textContent = `${fixed(state.time, 1)} s`;
      document.getElementById("replay-phase").textContent = state.reason ? `${state.phase}: ${state.reason}` : state.phase;
      window.replayShown = { index, time: state.time, playing,
        robots: state.robots.map((r) => ({ address: r.address, x: r.x, y: r.y, theta: r.theta })) };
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

  drawRobotTable();
  phaseLegend();
  drawPaths();
  drawDistance();
  drawSeparation();
  drawSteps();
  drawRate();
  drawLists();
  setUpReplay();
  window.reportReady = true;
}
