// The live view's page: draws each pushed snapshot of the run (GET /events,
// Server-Sent Events) on the camera frame and in the table, and sends Stop
// and Resume with this run's token.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const canvas = document.getElementById("arena");
const ctx = canvas.getContext("2d");
const trails = new Map();  // address -> [{x, y, t}] of the last 10 s
const kTrailSeconds = 10;
const kRobotRadius = 15;   // [px] about a 4.5 cm robot seen from the camera

// Updates drawn since the page loaded; the browser test reads it.
window.viewUpdates = 0;

function text(id, value) { document.getElementById(id).textContent = value; }
function fixed(v, digits) { return typeof v === "number" ? v.toFixed(digits) : "–"; }
function ledColour(led) {
  // Levels run 0..50; a dark robot is drawn grey so it stays visible.
  const [r, g, b] = led.map((v) => Math.round(Math.min(v, 50) * 255 / 50));
  return r + g + b === 0 ? "rgb(90, 90, 90)" : `rgb(${r}, ${g}, ${b})`;
}

function drawArena(state) {
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.strokeStyle = "#bbb";
  ctx.setLineDash([6, 6]);
  ctx.beginPath();
  state.pattern.forEach(([x, y], k) => (k === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  ctx.closePath();
  ctx.stroke();
  ctx.setLineDash([]);
  state.pattern.forEach(([x, y], k) => {
    ctx.fillStyle = "#555";
    ctx.beginPath();
    ctx.arc(x, y, 5, 0, 2 * Math.PI);
    ctx.fill();
    ctx.fillText(`point ${k}`, x + 8, y - 8);
  });
  for (const r of state.robots) {
    if (typeof r.x !== "number" || typeof r.y !== "number") continue;
    const trail = trails.get(r.address) || [];
    ctx.lineWidth = 2;
    for (let k = 1; k < trail.length; ++k) {
      if (trail[k].gap) continue;
      const age = state.time - trail[k].t;
      ctx.strokeStyle = `rgba(40, 80, 160, ${Math.max(0, 1 - age / kTrailSeconds) * 0.6})`;
      ctx.beginPath();
      ctx.moveTo(trail[k - 1].x, trail[k - 1].y);
      ctx.lineTo(trail[k].x, trail[k].y);
      ctx.stroke();
    }
    ctx.lineWidth = 1;
    ctx.strokeStyle = "rgba(0, 0, 0, 0.35)";
    ctx.setLineDash([3, 4]);
    ctx.beginPath();
    ctx.moveTo(r.x, r.y);
    ctx.lineTo(r.targetX, r.targetY);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = ledColour(r.led);
    ctx.strokeStyle = r.lost ? "#c0392b" : "#222";
    ctx.lineWidth = r.lost ? 3 : 1.5;
    ctx.beginPath();
    ctx.arc(r.x, r.y, kRobotRadius, 0, 2 * Math.PI);
    ctx.fill();
    ctx.stroke();
    const a = (r.theta || 0) * Math.PI / 180;  // counter-clockwise with y up
    ctx.strokeStyle = "#000";
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(r.x, r.y);
    ctx.lineTo(r.x + Math.cos(a) * kRobotRadius * 1.4, r.y - Math.sin(a) * kRobotRadius * 1.4);
    ctx.stroke();
    if (typeof r.markX === "number") {
      ctx.fillStyle = "#e74c3c";
      ctx.beginPath();
      ctx.arc(r.markX, r.markY, 3, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.fillStyle = "#000";
    ctx.fillText(String(r.address), r.x + kRobotRadius + 3, r.y + 4);
  }
}

function drawTable(state) {
  const body = document.querySelector("#robots tbody");
  const rows = state.robots.map((r) => {
    const tr = document.createElement("tr");
    const cells = [r.address, r.particle, `${fixed(r.x, 1)}, ${fixed(r.y, 1)}`, fixed(r.theta, 1),
      `${r.targetX}, ${r.targetY}`, fixed(r.dist, 1), `${r.left}, ${r.right}`, `${r.battery} %`,
      `${r.arrived ? "arrived" : "travelling"} / ${r.misses}`, r.lost ? "lost" : "seen"];
    cells.forEach((c, k) => {
      const td = document.createElement("td");
      td.textContent = String(c);
      if (k === cells.length - 1 && r.lost) td.className = "lost";
      tr.appendChild(td);
    });
    return tr;
  });
  body.replaceChildren(...rows);
}

// A trail keeps the last 10 s of a robot's centre while it is seen driving;
// a jump (identification reorders the robots, a mark found again) starts a new stretch.
const kTrailJump = 40;  // [px] more than a robot moves between two frames
function show(state) {
  for (const r of state.robots) {
    const trail = trails.get(r.address) || [];
    const seen = typeof r.x === "number" && typeof r.y === "number" && !r.lost && state.phase !== "identifying" &&
      state.phase !== "calibrating";
    if (seen) {
      const lastPoint = trail[trail.length - 1];
      const jump = lastPoint && Math.hypot(r.x - lastPoint.x, r.y - lastPoint.y) > kTrailJump;
      trail.push({ x: r.x, y: r.y, t: state.time, gap: !lastPoint || jump });
    }
    while (trail.length && state.time - trail[0].t > kTrailSeconds) trail.shift();
    trails.set(r.address, trail);
  }
  const phase = document.getElementById("phase");
  phase.textContent = state.reason ? `${state.phase}: ${state.reason}` : state.phase;
  phase.className = state.phase === "halted" ? "halted" : "";
  text("tracker", state.tracker);
  text("rate", fixed(state.controllerFreq, 0));
  text("pattern-size", state.patternSize);
  drawArena(state);
  drawTable(state);
  window.viewUpdates += 1;
}

// The state the page shows, kept from the updates (docs/live-view.md, "The
// update stream"). A whole state ("kind": "full", and GET /state) replaces
// it. A delta changes it, but only the state it was built from (its base is
// that state's seq): its scalars replace theirs, its robots merge by address
// (new ones after the others), those it lists as removed go. After a gap the
// page keeps what it shows until the next whole state, at most a second on.
// Returns the state to show, or null when the update was not applied.
let viewState = null;
function applyUpdate(update) {
  if (update.kind !== "delta") {
    viewState = update;
    return viewState;
  }
  if (!viewState || update.base !== viewState.seq) return null;
  const { kind, base, robots = [], removed = [], ...scalars } = update;
  Object.assign(viewState, scalars);  // seq, and the scalars that changed
  const gone = new Set(removed);
  const byAddress = new Map(viewState.robots.filter((r) => !gone.has(r.address)).map((r) => [r.address, r]));
  for (const r of robots) byAddress.set(r.address, Object.assign(byAddress.get(r.address) || {}, r));
  viewState.robots = [...byAddress.values()];
  return viewState;
}

function connect() {
  const events = new EventSource("/events");
  events.onopen = () => text("connection", "live");
  events.onmessage = (e) => {
    const state = applyUpdate(JSON.parse(e.data));
    if (state) show(state);
  };
  events.onerror = () => text("connection", "connection lost; trying again");
}

async function act(what) {
  const res = await fetch(`/${what}`, { method: "POST", headers: { "X-View-Token": token } });
  text("action-result", res.ok ? "" : `${what} refused (${res.status}): open the link the controller printed`);
}

document.getElementById("stop").addEventListener("click", () => act("stop"));
document.getElementById("resume").addEventListener("click", () => act("resume"));
fetch("/state").then((r) => r.json()).then((s) => { if (!viewState) show(applyUpdate(s)); }).catch(() => {});
connect();
