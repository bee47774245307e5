// The live view's page: keeps the run's state from the update stream (GET
// /events, merged by applyUpdate), says the phase and its progress, draws
// the camera frame (draw.js) with zoom, pan and a picked robot, fills the
// robot table (table.js), and sends Stop and Resume with this run's token,
// which it checks at load (POST /token). When the controller goes, it says
// so over the frame and tries again quietly.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);
const canvas = $("arena");
const ctx = canvas.getContext("2d");
const kTrailSeconds = 10;
const kTrailJump = 40;       // [px] more than a robot moves between two frames
const kSilentMs = 3000;      // [ms] no update this long: the controller is not answering
const kRetryMs = 1000;       // [ms] between tries to reach it again
const isNumber = (v) => typeof v === "number" && Number.isFinite(v);
const fixed = (v, digits) => (isNumber(v) ? v.toFixed(digits) : "–");

// Updates shown since the page loaded, and the labels drawn last; the browser test reads them.
window.viewUpdates = 0;
window.viewKinds = {};  // seq -> "full" or "delta", as each update came (the last 64)
window.viewLabels = [];
window.viewDrawn = [];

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

// ---- what the page may do: the token, the link to the controller, Stop and Resume
const control = {
  token: token ? "checking" : "none",  // checking, valid, invalid, none
  connected: false,
  tried: false,        // a connection was tried and failed or was lost
  why: "",             // why it is not connected
  lastMessage: 0,      // [ms] performance.now() of the last update
  events: null,
  retry: null,
  note: "",            // what the last Stop or Resume came to, when worth saying
  stopPressed: false,  // Stop went out; the banner shows until the state says held
  ended: null,         // the run's last state, once it said it ended
};

function connect() {
  clearTimeout(control.retry);
  // With the token the stream has places of its own, which no other client can take.
  const events = new EventSource(token ? `/events?token=${encodeURIComponent(token)}` : "/events");
  control.events = events;
  events.onopen = () => {
    control.lastMessage = performance.now();
    control.ended = null;  // a controller answers again: whatever ended before, this one runs
    forgetReport();
    setConnected(true);
    checkToken();
  };
  events.onmessage = (e) => {
    control.lastMessage = performance.now();
    if (!control.connected) setConnected(true);
    let update;
    try {
      update = JSON.parse(e.data);
    } catch (err) {
      return;  // not one of ours; the next whole state is at most a second away
    }
    window.viewKinds[update.seq] = update.kind;
    delete window.viewKinds[update.seq - 64];
    const state = applyUpdate(update);
    if (state) takeFrame(state);
    if (state) show(state);
  };
  events.onerror = () => lose(control.ended ? `the run ended: ${control.ended.reason}` : "the connection to it was lost");
}

// The controller is gone (or silent): said at once, tried again quietly.
function lose(why) {
  if (control.events) control.events.close();
  control.events = null;
  control.tried = true;
  control.why = why;
  setConnected(false);
  clearTimeout(control.retry);
  control.retry = setTimeout(connect, kRetryMs);
}

setInterval(() => {
  if (control.connected && performance.now() - control.lastMessage > kSilentMs) lose(`it has sent nothing for ${kSilentMs / 1000} s`);
}, 250);

// The run's report, once the ended state names it: linked at /report while
// the controller serves it (a new tab), and fetched at once as a copy the
// page keeps. Where the browser runs service workers (a page from this
// computer's own address), the copy goes into a cache that
// report-keeper.js answers /report from once the controller has gone, so
// the link still opens the report in a tab; elsewhere the link saves the
// copy. Before the end, a recorded run's link opens the report of the run so
// far (made from the recording when asked), and says when the whole one comes.
const report = { name: "", copy: "", kept: false };
const keeper = "serviceWorker" in navigator && window.isSecureContext
  ? navigator.serviceWorker.register("/report-keeper.js").then(() => navigator.serviceWorker.ready).catch(() => null)
  : Promise.resolve(null);

function offerReport(name) {
  if (report.name === name) return;
  forgetReport();
  report.name = name;
  fetch("/report").then(async (res) => {
    if (!res.ok || report.name !== name) return;
    const kept = res.clone();
    report.copy = URL.createObjectURL(await res.blob());
    const worker = await keeper;
    if (worker && report.name === name) {
      await (await caches.open("run-report")).put("/report", kept);
      report.kept = true;
    }
    renderReport();
  }).catch(() => { /* gone already: the file's name is still said */ });
}

function forgetReport() {
  if (report.copy) URL.revokeObjectURL(report.copy);
  report.name = "";
  report.copy = "";
  report.kept = false;
  renderReport();
}

function renderReport() {
  const link = $("report-link");
  const file = report.name.split(/[\\/]/).pop();
  const coming = !report.name && viewState && viewState.phase !== "ended" ? viewState.reportWhenEnded || "" : "";
  $("report").hidden = !report.name && !coming;
  let where = "";
  if (coming) {
    link.href = "/report";  // the report of the recording so far, made when asked
    link.removeAttribute("download");
    link.target = "_blank";
    link.textContent = "Run report so far";
    where = ` (whole when the run ends: ${coming})`;
  } else if (control.connected || report.kept) {
    link.href = "/report";  // the controller's, or the kept copy once it has gone
    link.removeAttribute("download");
    link.target = "_blank";
    link.textContent = control.connected ? "Run report" : "Run report (the page's copy)";
  } else if (report.copy) {
    link.href = report.copy;
    link.download = file;  // no worker to keep it: the page's own copy, saved as the file it wrote
    link.removeAttribute("target");
    link.textContent = "Run report (save the copy)";
  } else {
    where = `Run report: ${report.name} (on the controller's computer)`;
  }
  link.hidden = where !== "" && !coming;
  if ($("report-file").textContent !== where) $("report-file").textContent = where;
}

function setConnected(connected) {
  control.connected = connected;
  $("connection").textContent = connected ? "live" : control.tried ? "controller not running; trying again" : "waiting for the controller";
  $("overlay").hidden = connected || !control.tried;
  renderReport();
  $("overlay-why").textContent = control.ended
    ? `The run ended: ${control.ended.reason}. Every robot was told to stop and darken.`
    : `No controller answers at ${location.host} (${control.why}); what the robots do now is not shown.`;
  renderControls();
}

// The page learns at load (and after each reconnect) whether its token is this run's.
async function checkToken() {
  if (!token) {
    control.token = "none";
    renderControls();
    return;
  }
  try {
    const res = await fetch("/token", { method: "POST", headers: { "X-View-Token": token } });
    control.token = res.status === 204 ? "valid" : "invalid";
  } catch (err) {
    // No answer: the stream says the controller is gone.
  }
  renderControls();
}

const canControl = () => control.token === "valid" && control.connected && !(viewState && viewState.phase === "ended");

function renderControls() {
  const held = !!viewState && viewState.phase === "held";
  $("stop").disabled = !canControl();
  $("resume").disabled = !canControl() || !(held || control.stopPressed);
  document.body.classList.toggle("view-only", control.token === "none" || control.token === "invalid");
  let note = "";
  if (!control.connected && control.tried) {
    note = "Stop is off: the controller is not running. This page tries to reach it again every second.";
  } else if (control.token === "none") {
    note = "View only: open the address the controller printed to control the robots.";
  } else if (control.token === "invalid") {
    note = "View only: open the address the controller printed to control the robots (this link is not this run's).";
  } else if (viewState && viewState.phase === "ended") {
    note = "Stop is off: the run has ended.";
  } else {
    note = control.note;
  }
  if ($("control-note").textContent !== note) $("control-note").textContent = note;
  $("banner").hidden = !(held || control.stopPressed);
}

async function act(what) {
  if (!canControl()) return;
  if (what === "stop") control.stopPressed = true;  // the banner at once, before the state says so
  control.note = "";
  renderControls();
  try {
    const res = await fetch(`/${what}`, { method: "POST", headers: { "X-View-Token": token } });
    if (res.status === 403) {
      control.token = "invalid";
      control.stopPressed = false;
    } else if (res.status !== 204) {
      control.note = `${what === "stop" ? "Stop" : "Resume"} was refused (${res.status}).`;
      if (what === "stop") control.stopPressed = false;
    } else if (what === "resume") {
      control.stopPressed = false;
    }
  } catch (err) {
    control.stopPressed = false;
    control.note = `${what === "stop" ? "Stop" : "Resume"} did not reach the controller: it is not running.`;
    lose("it did not answer");
  }
  renderControls();
}

$("stop").addEventListener("click", () => act("stop"));
$("resume").addEventListener("click", () => act("resume"));

// ---- the help: an overlay with /help's own text, opened by ? and the bar's link
const help = { loaded: false };
function showHelp(open) {
  $("help").hidden = !open;
  if (!open || help.loaded) return;
  fetch("/help").then((res) => (res.ok ? res.text() : Promise.reject(new Error(String(res.status))))).then((html) => {
    const content = new DOMParser().parseFromString(html, "text/html").getElementById("help-content");
    if (!content) return;
    $("help-body").replaceChildren(document.importNode(content, true));
    help.loaded = true;
  }).catch(() => { $("help-body").textContent = "The help could not be fetched: the controller is not answering."; });
}
$("help-close").addEventListener("click", () => showHelp(false));
$("help").addEventListener("click", (e) => { if (e.target === $("help")) showHelp(false); });
$("help-link").addEventListener("click", (e) => {
  if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;  // a new tab when asked for one
  e.preventDefault();
  showHelp(true);
});

// The page's keys, wherever the focus is. Esc and s press Stop (Esc also
// closes the help); the space bar is left alone, as in the terminal it
// means identify again. ? opens the help, + and - zoom about the picked
// robot, f follows it, 0 shows the whole frame.
document.addEventListener("keydown", (e) => {
  if (e.target && /^(INPUT|SELECT|TEXTAREA)$/.test(e.target.tagName)) return;
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const key = e.key;
  if (key === "Escape" || key === "s" || key === "S") {
    e.preventDefault();
    if (key === "Escape") showHelp(false);
    if (!e.repeat) act("stop");
  } else if (key === "?") {
    e.preventDefault();
    showHelp($("help").hidden);
  } else if (key === "+" || key === "=") {
    e.preventDefault();
    zoomStep(1.5);
  } else if (key === "-" || key === "_") {
    e.preventDefault();
    zoomStep(1 / 1.5);
  } else if (key === "f" || key === "F") {
    e.preventDefault();
    setFollow(!follow);
  } else if (key === "0") {
    e.preventDefault();
    resetView();
  }
});

// ---- the state in words
function list(addresses, most = 8) {
  if (!Array.isArray(addresses) || addresses.length === 0) return "none";
  const shown = addresses.slice(0, most).join(", ");
  return addresses.length > most ? `${shown} and ${addresses.length - most} more` : shown;
}

// Step k and who reached their points; before the first step, the formation.
function drivingText(s) {
  const robots = s.robots || [];
  const arrived = robots.filter((r) => r.arrived).length;
  const parts = [];
  if (!isNumber(s.formedSeconds) && !s.step) {
    parts.push(`Forming the figure: ${arrived} of ${robots.length} robots at their first points.`);
  } else {
    parts.push(`Step ${s.step || 0}: ${arrived} of ${robots.length} arrived.`);
  }
  if (isNumber(s.formedSeconds)) parts.push(`Formation complete after ${fixed(s.formedSeconds, 1)} s.`);
  if (s.identifyCause) parts.push(`Last identified again because ${s.identifyCause}.`);
  return parts.join(" ");
}

function progressText(s) {
  const robots = (s.robots || []).length;
  const cause = s.identifyCause ? ` (because ${s.identifyCause})` : "";
  switch (s.phase) {
  case "connecting": return "Waiting for the tracker's first data.";
  case "identifying":
    if (!s.round) {
      const found = (s.found || []).length;
      return found ? `Identified${cause}: found ${found} of ${robots}.` : `Identifying the robots${cause}: the marks settle.`;
    }
    // Binary rounds give each robot a code of spins: none is known before the last round.
    return `Identification round ${s.round} of ${s.rounds}${cause}: spinning ${list(s.spinning)}; ` +
      (s.decodeAtEnd ? `the ${robots} robots are decoded after the last round.`
        : `found ${(s.found || []).length} of ${robots}.`);
  case "calibrating":
    if ((s.spinning || []).length) return `Calibrating the scale: ${s.spinning.length} robots spinning.`;
    return s.cmPerPixel > 0 ? `Calibrated: 1 px is ${fixed(s.cmPerPixel, 3)} cm.` : "Calibrating the scale.";
  case "driving": return drivingText(s);
  default:
    return s.identifyCause ? `Last identified again because ${s.identifyCause}.` : "";
  }
}

// [s] as m:ss, or h:mm:ss past an hour.
function clockText(seconds) {
  const t = Math.max(0, Math.floor(seconds));
  const two = (v) => String(v).padStart(2, "0");
  const h = Math.floor(t / 3600), m = Math.floor((t % 3600) / 60), sec = t % 60;
  return h ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

// The start-up's warnings, kept for the run: folded beside the progress, a click lists them.
let shownWarnings = "";
function showWarnings(state) {
  const lines = Array.isArray(state.warnings) ? state.warnings.filter((w) => typeof w === "string") : [];
  const key = lines.join("\n");
  if (key === shownWarnings) return;
  shownWarnings = key;
  $("warnings-list").replaceChildren(...lines.map((w) => {
    const li = document.createElement("li");
    li.textContent = w;
    return li;
  }));
  $("warnings-summary").textContent = "⚠ Start-up warnings";
  $("warnings").title = lines[0] || "";
  $("warnings").hidden = lines.length === 0;
}

// What the frame shows, in a line under it.
function legendText(s) {
  const identified = s.rounds > 0 && !s.round && s.phase !== "identifying" && s.phase !== "connecting";
  if (!identified && (s.phase === "identifying" || (Array.isArray(s.marks) && s.marks.length))) {
    return "Grey: the tracker's marks, not yet matched to robots (no robot is placed before identification finds it).";
  }
  const others = Array.isArray(s.marks) && s.marks.length ? "grey: marks that are no robot's, kept clear of; " : "";
  const unit = s.cmPerPixel > 0 ? "cm" : "px";
  const radius = s.cmPerPixel > 0 ? s.arrivalRadiusCm : s.arrivalRadiusPx;
  return `Each robot in a colour of its own, its LED colour as the dotted inner ring, red dot its rear mark; ${others}` +
    `dashed circles: the arrival radius (${fixed(radius, 1)} ${unit}); outer rings: orange blocked, red dashed lost. ` +
    "Wheel to zoom, drag to pan, click a robot to pick it; ? for the keys.";
}

function text(id, value) {
  const e = $(id);
  if (e.textContent !== value) e.textContent = value;
}

// ---- trails, picking, the frame
const trails = new Map();  // address -> [{x, y, t, gap}] of the last 10 s
let lastSeq = 0;
let picked = null;
// [px] The camera frame the controller says it reads (its --frame).
const frame = { width: ViewDraw.frame.width, height: ViewDraw.frame.height };
const viewport = { zoom: 1, cx: frame.width / 2, cy: frame.height / 2 };
// A new frame size from the state: the whole of it in view again.
function takeFrame(state) {
  const w = state.frameWidth, h = state.frameHeight;
  if (!Number.isInteger(w) || !Number.isInteger(h) || w <= 0 || h <= 0) return;
  if (w === frame.width && h === frame.height) return;
  frame.width = w;
  frame.height = h;
  viewport.zoom = 1;
  viewport.cx = w / 2;
  viewport.cy = h / 2;
}

// A trail keeps the last 10 s of a robot's centre while it is placed and
// seen; a jump (identification reorders the robots, a mark found again)
// starts a new stretch.
function keepTrails(state) {
  if (state.seq < lastSeq) trails.clear();  // another run
  lastSeq = state.seq;
  const placing = state.phase !== "identifying" && state.phase !== "calibrating";
  for (const r of state.robots) {
    const trail = trails.get(r.address) || [];
    if (placing && r.seen !== false && !r.lost && isNumber(r.x) && isNumber(r.y)) {
      const lastPoint = trail[trail.length - 1];
      const jump = lastPoint && Math.hypot(r.x - lastPoint.x, r.y - lastPoint.y) > kTrailJump;
      trail.push({ x: r.x, y: r.y, t: state.time, gap: !lastPoint || jump });
    }
    while (trail.length && state.time - trail[0].t > kTrailSeconds) trail.shift();
    trails.set(r.address, trail);
  }
}

let drawPending = false;
function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    if (!viewState) return;
    const ratio = canvas.width / Math.max(canvas.clientWidth, 1);
    // The buttons over the frame take their corner: no label goes under them.
    const box = canvas.getBoundingClientRect(), tools = $("arena-tools").getBoundingClientRect();
    const reserved = [{ x: tools.left - box.left, y: tools.top - box.top, w: tools.width, h: tools.height }];
    const out = ViewDraw.draw(ctx, viewState, { view: viewport, pixelRatio: ratio, trails, picked, reserved });
    window.viewLabels = out.labels;
    window.viewDrawn = out.robots;
  });
}

function fitCanvas() {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.round(canvas.clientWidth * ratio), h = Math.round(canvas.clientHeight * ratio);
  if (w > 0 && h > 0 && (canvas.width !== w || canvas.height !== h)) {
    canvas.width = w;
    canvas.height = h;
  }
  scheduleDraw();
}
new ResizeObserver(fitCanvas).observe(canvas);

// The frame's centre kept where the whole view stays on the frame.
function clampView() {
  viewport.zoom = Math.min(Math.max(viewport.zoom, 1), 16);
  const t = ViewDraw.transformFor(canvas, viewport, frame);
  const halfW = canvas.width / 2 / t.k, halfH = canvas.height / 2 / t.k;
  const clamp = (v, half, size) => (half * 2 >= size ? size / 2 : Math.min(Math.max(v, half), size - half));
  viewport.cx = clamp(viewport.cx, halfW, frame.width);
  viewport.cy = clamp(viewport.cy, halfH, frame.height);
  canvas.classList.toggle("zoomed", viewport.zoom > 1);
  scheduleDraw();
}

// Zooms by factor keeping the image point under (cssX, cssY) where it is.
function zoomAt(cssX, cssY, factor) {
  const ratio = canvas.width / Math.max(canvas.clientWidth, 1);
  const t = ViewDraw.transformFor(canvas, viewport, frame);
  const [ix, iy] = t.toImage(cssX * ratio, cssY * ratio);
  const zoom = Math.min(Math.max(viewport.zoom * factor, 1), 16);
  const k = (t.k / viewport.zoom) * zoom;
  viewport.zoom = zoom;
  viewport.cx = ix - (cssX * ratio - canvas.width / 2) / k;
  viewport.cy = iy - (cssY * ratio - canvas.height / 2) / k;
  clampView();
}

canvas.addEventListener("wheel", (e) => {
  e.preventDefault();
  zoomAt(e.offsetX, e.offsetY, Math.exp(-e.deltaY * 0.0015));
}, { passive: false });
// The picked robot's place on the canvas [CSS px], or null when none is picked and seen.
function pickedOnCanvas() {
  const r = picked === null || !viewState ? null : viewState.robots.find((x) => x.address === picked);
  if (!r || r.seen === false || !isNumber(r.x) || !isNumber(r.y)) return null;
  const ratio = canvas.width / Math.max(canvas.clientWidth, 1);
  const [sx, sy] = ViewDraw.transformFor(canvas, viewport, frame).toCanvas(r.x, r.y);
  return { r, x: sx / ratio, y: sy / ratio };
}

// + and -: about the picked robot, which stays where it is on the screen
// (the frame's centre without one).
function zoomStep(factor) {
  const at = pickedOnCanvas();
  if (at && !follow) zoomAt(at.x, at.y, factor);
  else zoomAt(canvas.clientWidth / 2, canvas.clientHeight / 2, factor);
}

// Following keeps the picked robot in the middle at every update (as far
// as the frame's edge allows); a drag or picking none ends it.
let follow = false;
function setFollow(on) {
  follow = on && picked !== null;
  $("follow").setAttribute("aria-pressed", String(follow));
  $("follow").disabled = picked === null;
  keepFollowed();
}
function keepFollowed() {
  if (!follow) return;
  const r = viewState && viewState.robots.find((x) => x.address === picked);
  if (!r || r.seen === false || !isNumber(r.x) || !isNumber(r.y)) return;
  viewport.cx = r.x;
  viewport.cy = r.y;
  clampView();
}

function resetView() {
  setFollow(false);
  viewport.zoom = 1;
  viewport.cx = frame.width / 2;
  viewport.cy = frame.height / 2;
  clampView();
}

$("zoom-in").addEventListener("click", () => zoomStep(1.5));
$("zoom-out").addEventListener("click", () => zoomStep(1 / 1.5));
$("zoom-reset").addEventListener("click", resetView);
$("follow").addEventListener("click", () => setFollow(!follow));

// A drag pans; a click without one picks the robot under it (or none).
let drag = null;
canvas.addEventListener("pointerdown", (e) => {
  drag = { x: e.clientX, y: e.clientY, cx: viewport.cx, cy: viewport.cy, moved: false };
  canvas.setPointerCapture(e.pointerId);
});
canvas.addEventListener("pointermove", (e) => {
  if (!drag) return;
  const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
  if (!drag.moved && Math.hypot(dx, dy) < 4) return;
  drag.moved = true;
  if (follow) setFollow(false);  // the hand takes over
  const ratio = canvas.width / Math.max(canvas.clientWidth, 1);
  const k = ViewDraw.transformFor(canvas, viewport, frame).k / ratio;  // CSS pixels per image pixel
  viewport.cx = drag.cx - dx / k;
  viewport.cy = drag.cy - dy / k;
  clampView();
});
canvas.addEventListener("pointerup", (e) => {
  if (drag && !drag.moved) pickAt(e.offsetX, e.offsetY);
  drag = null;
});
canvas.addEventListener("pointercancel", () => { drag = null; });

function pickAt(cssX, cssY) {
  if (!viewState) return;
  const ratio = canvas.width / Math.max(canvas.clientWidth, 1);
  const t = ViewDraw.transformFor(canvas, viewport, frame);
  const [ix, iy] = t.toImage(cssX * ratio, cssY * ratio);
  const radius = viewState.robotDiameterPx > 0 ? viewState.robotDiameterPx / 2 : 15;
  let best = null, bestD = Math.max(radius * 1.6, (14 * ratio) / t.k);
  for (const r of viewState.robots) {
    if (r.seen === false || !isNumber(r.x) || !isNumber(r.y)) continue;
    const d = Math.hypot(r.x - ix, r.y - iy);
    if (d <= bestD) {
      best = r.address;
      bestD = d;
    }
  }
  pick(best);
}

function pick(address) {
  picked = address;
  $("picked").hidden = picked === null;
  setFollow(follow && picked !== null);
  if (viewState) show(viewState, false);
}
$("unpick").addEventListener("click", () => pick(null));

const table = RobotTable.create($("robots"), $("summary"), (address) => pick(address === picked ? null : address));

// The picked robot's figures, centimetres with pixels beside them once calibrated.
function showPicked(state) {
  const r = picked === null ? null : state.robots.find((x) => x.address === picked);
  if (!r) {
    if (picked !== null) picked = null;
    $("picked").hidden = true;
    return;
  }
  $("picked").hidden = false;
  text("picked-address", String(r.address));
  $("picked-swatch").style.background = ViewDraw.robotColour(r.address);
  const f = state.cmPerPixel > 0 ? state.cmPerPixel : 0;
  const len = (px) => (f ? `${fixed(px * f, 1)} cm (${fixed(px, 1)} px)` : `${fixed(px, 1)} px`);
  const at = (x, y) => (f ? `${fixed(x * f, 1)}, ${fixed(y * f, 1)} cm (${fixed(x, 0)}, ${fixed(y, 0)} px)`
    : `${fixed(x, 1)}, ${fixed(y, 1)} px`);
  const led = Array.isArray(r.led) ? r.led.join(", ") : "–";
  const figures = [
    ["State", RobotTable.robotState(r, state).label],
    ["Position", r.seen === false ? "not seen yet" : at(r.x, r.y)],
    ["Target", RobotTable.hasTarget(r) ? at(r.targetX, r.targetY) : "none yet"],
    ["Distance", r.seen === false || !RobotTable.hasTarget(r) ? "–" : len(r.dist)],
    ["Arrival radius", isNumber(state.arrivalRadiusPx) ? len(state.arrivalRadiusPx) : "–"],
    ["Heading", `${fixed(r.theta, 1)}°`],
    ["Wheels (l, r)", `${r.left}, ${r.right}`],
    ["LED (r, g, b)", led],
    ["Battery", r.battery > 0 ? `${r.battery} %` : "not reported"],
    ["Arrived", r.arrived ? "yes" : "no"],
    ["Misses in a row", String(r.misses)],
    ["Nearest robot", r.nearest > 0 ? len(r.nearest) : "none near"],
    ["Safety filter", r.filtered ? "cut its speeds" : r.blocked ? "held up by others" : "–"],
    ["Particle", String(r.particle)],
  ];
  const dl = $("picked-figures");
  if (dl.children.length !== figures.length) {
    dl.replaceChildren(...figures.map(() => {
      const div = document.createElement("div");
      div.append(document.createElement("dt"), document.createElement("dd"));
      return div;
    }));
  }
  figures.forEach(([name, value], k) => {
    const [dt, dd] = dl.children[k].children;
    if (dt.textContent !== name) dt.textContent = name;
    if (dd.textContent !== value) dd.textContent = value;
  });
}

function show(state, fresh = true) {
  if (fresh) {
    keepTrails(state);
    window.viewUpdates += 1;
    if (state.phase === "ended") control.ended = state;
    if (state.phase === "held") control.stopPressed = false;  // the state holds the banner now
  }
  const phase = $("phase");
  text("phase", state.reason ? `${state.phase}: ${state.reason}` : state.phase);
  phase.className = state.phase === "held" ? "held"
    : ["halted", "reconnecting", "ended"].includes(state.phase) ? "bad" : "";
  text("tracker", state.tracker);
  text("rate", fixed(isNumber(state.trackerRate) ? state.trackerRate : 0, 0));
  const outOfFrame = Number.isInteger(state.outOfFrame) ? state.outOfFrame : 0;
  text("out-of-frame-count", String(outOfFrame));
  $("out-of-frame").hidden = outOfFrame === 0;  // said once there is something to say
  // One size: small, middle and big are the same points, and the bar says so
  // rather than name a switch that changes nothing on the frame.
  const oneSize = state.patternSizes === 1;
  text("pattern-size", oneSize ? "one size" : state.patternSize);
  const patternTip = oneSize ? "Small, middle and big are the same points in this pattern: the size switches change nothing"
    : "The pattern's size now: small, middle, big, middle, and round again";
  if ($("pattern-item").title !== patternTip) $("pattern-item").title = patternTip;
  $("elapsed-item").hidden = !isNumber(state.elapsed);
  if (isNumber(state.elapsed)) text("elapsed", clockText(state.elapsed));
  showWarnings(state);
  text("scale", state.cmPerPixel > 0 ? `1 px = ${fixed(state.cmPerPixel, 3)} cm` : "scale not calibrated yet");
  text("progress", progressText(state));
  text("legend", legendText(state));
  table.show(state, picked);
  showPicked(state);
  renderControls();
  if (state.phase === "ended" && state.report) offerReport(state.report);
  else renderReport();
  if (fresh) keepFollowed();
  scheduleDraw();
}

connect();
