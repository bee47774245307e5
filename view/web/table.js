// The live view's robot table and the summary line above it: one compact
// row per robot, those that need a look first (lost, blocked, low battery),
// then in address order, or sorted by any column; distances in centimetres
// once the scale is calibrated, pixels in each cell's tooltip. Rows are kept
// per address and only their changed text is written, so 100 robots at 30
// updates a second cost little.
"use strict";

var RobotTable = (function () {
  const kLowBattery = 30;  // [%] at or under this a robot is listed among the first
  const isNumber = (v) => typeof v === "number" && Number.isFinite(v);
  const inList = (list, a) => Array.isArray(list) && list.includes(a);

  // What a robot is doing, in a word, and how soon it needs a look (0 first).
  function robotState(r, state) {
    const phase = state.phase;
    if (phase === "identifying") {
      if (inList(state.spinning, r.address)) return { label: "spinning", rank: 3 };
      return inList(state.found, r.address) ? { label: "found", rank: 3 } : { label: "waiting", rank: 3 };
    }
    if (phase === "calibrating") {
      return inList(state.spinning, r.address) ? { label: "spinning", rank: 3 } : { label: "standing", rank: 3 };
    }
    if (r.seen === false) return { label: "not seen", rank: 0 };
    if (r.lost) return { label: "lost", rank: 0 };
    if (r.blocked) return { label: "blocked", rank: 1 };
    if (phase !== "driving") return { label: "stopped", rank: 3 };
    return r.arrived ? { label: "arrived", rank: 3 } : { label: "driving", rank: 3 };
  }
  const lowBattery = (r) => isNumber(r.battery) && r.battery > 0 && r.battery <= kLowBattery;
  const attention = (r, state) => Math.min(robotState(r, state).rank, lowBattery(r) ? 2 : 3);

  // [cm per px] the scale, or 0 while distances are in pixels.
  const scaleOf = (state) => (isNumber(state.cmPerPixel) && state.cmPerPixel > 0 ? state.cmPerPixel : 0);
  const fixed = (v, digits) => (isNumber(v) ? v.toFixed(digits) : "–");
  const length = (px, f) => (f > 0 ? fixed(isNumber(px) ? px * f : NaN, 1) : fixed(px, 1));
  const pair = (x, y, f) => (isNumber(x) && isNumber(y) ? `${length(x, f)}, ${length(y, f)}` : "–");
  // A target of (0, 0) is none yet: no pattern point lies on the frame's corner.
  const hasTarget = (r) => isNumber(r.targetX) && isNumber(r.targetY) && (r.targetX !== 0 || r.targetY !== 0);
  const pxTip = (text) => `${text} px`;

  // Each column: its key, its heading (with the unit, which may change), its
  // cell's text and tooltip, and the value it sorts by.
  const columns = [
    { key: "robot", title: () => "Robot", text: (r) => String(r.address), sort: (r) => r.address },
    { key: "state", title: () => "State", text: (r, s) => robotState(r, s).label, sort: (r, s) => attention(r, s) },
    { key: "position", title: (f) => `Position [${f ? "cm" : "px"}]`,
      text: (r, s, f) => (r.seen === false ? "–" : pair(r.x, r.y, f)),
      tip: (r) => (r.seen === false ? "" : pxTip(pair(r.x, r.y, 0))), sort: (r) => (r.seen === false ? Infinity : r.x) },
    { key: "target", title: (f) => `Target [${f ? "cm" : "px"}]`,
      text: (r, s, f) => (hasTarget(r) ? pair(r.targetX, r.targetY, f) : "–"),
      tip: (r) => (hasTarget(r) ? pxTip(pair(r.targetX, r.targetY, 0)) : ""), sort: (r) => r.targetX * 10000 + r.targetY },
    { key: "dist", title: (f) => `Dist. [${f ? "cm" : "px"}]`,
      text: (r, s, f) => (r.seen === false || !hasTarget(r) ? "–" : length(r.dist, f)),
      tip: (r) => pxTip(fixed(r.dist, 1)), sort: (r) => (isNumber(r.dist) ? r.dist : Infinity) },
    { key: "heading", title: () => "Heading [°]", text: (r) => fixed(r.theta, 0), sort: (r) => r.theta, wide: true },
    { key: "wheels", title: () => "Wheels (l, r)", text: (r) => `${r.left}, ${r.right}`, sort: (r) => r.left + r.right,
      wide: true },
    { key: "battery", title: () => "Batt. [%]", text: (r) => (isNumber(r.battery) && r.battery > 0 ? String(r.battery) : "–"),
      sort: (r) => (isNumber(r.battery) && r.battery > 0 ? r.battery : Infinity) },
    { key: "misses", title: () => "Misses", text: (r) => String(r.misses), sort: (r) => r.misses, wide: true },
    { key: "nearest", title: (f) => `Nearest [${f ? "cm" : "px"}]`,
      text: (r, s, f) => (isNumber(r.nearest) && r.nearest > 0 ? length(r.nearest, f) : "–"),
      tip: (r) => (isNumber(r.nearest) && r.nearest > 0 ? pxTip(fixed(r.nearest, 1)) : "no robot near"),
      sort: (r) => (isNumber(r.nearest) && r.nearest > 0 ? r.nearest : Infinity), wide: true },
    { key: "particle", title: () => "Particle", text: (r) => String(r.particle), sort: (r) => r.particle, wide: true },
  ];
  const kStateOrder = ["driving", "arrived", "blocked", "lost", "not seen", "spinning", "found", "waiting", "standing",
    "stopped"];

  // "100 robots: 97 driving, 2 blocked, 1 lost; lowest battery 41 % (2057)"
  function summary(state) {
    const robots = state.robots || [];
    const counts = new Map();
    for (const r of robots) {
      const label = robotState(r, state).label;
      counts.set(label, (counts.get(label) || 0) + 1);
    }
    const parts = kStateOrder.filter((l) => counts.has(l)).map((l) => `${counts.get(l)} ${l}`);
    let text = `${robots.length} robot${robots.length === 1 ? "" : "s"}${parts.length ? ": " + parts.join(", ") : ""}`;
    const charged = robots.filter((r) => isNumber(r.battery) && r.battery > 0);
    if (charged.length) {
      const low = charged.reduce((a, r) => (r.battery < a.battery || (r.battery === a.battery && r.address < a.address) ? r : a));
      text += `; lowest battery ${low.battery} % (${low.address})`;
    }
    // Typed robots that identification did not find, left out of the run.
    const missing = Array.isArray(state.missing) ? state.missing : [];
    if (missing.length) {
      const shown = missing.slice(0, 8).join(", ") + (missing.length > 8 ? ` and ${missing.length - 8} more` : "");
      text += `; ${missing.length} missing (not found, left out): ${shown}`;
    }
    return text;
  }

  // table: the <table> (its thead is built here); summaryLine: where the
  // summary goes; onPick(address): a row was clicked.
  function create(table, summaryLine, onPick) {
    const head = table.createTHead();
    const body = table.tBodies[0] || table.createTBody();
    const headRow = head.rows[0] || head.insertRow();
    headRow.replaceChildren();
    let sortKey = null, descending = false;  // null: attention first, then address
    let last = null, lastPicked = null;
    const heads = new Map();
    for (const c of columns) {
      const th = document.createElement("th");
      th.dataset.col = c.key;
      if (c.wide) th.className = "wide";
      th.setAttribute("aria-sort", "none");
      const button = document.createElement("button");
      button.type = "button";
      button.addEventListener("click", () => {
        descending = sortKey === c.key ? !descending : false;
        sortKey = c.key;
        if (last) show(last, lastPicked);
      });
      th.appendChild(button);
      headRow.appendChild(th);
      heads.set(c.key, { th, button });
    }
    const rows = new Map();  // address -> {tr, cells: Map key -> td}
    let order = "";

    function rowOf(address) {
      let row = rows.get(address);
      if (row) return row;
      const tr = document.createElement("tr");
      tr.dataset.address = String(address);
      tr.tabIndex = 0;
      const cells = new Map();
      for (const c of columns) {
        const td = document.createElement("td");
        td.dataset.col = c.key;
        if (c.wide) td.className = "wide";
        if (c.key === "robot") {
          const swatch = document.createElement("i");
          swatch.className = "swatch";
          swatch.style.background = ViewDraw.robotColour(address);
          td.appendChild(swatch);
          td.appendChild(document.createTextNode(""));
        }
        tr.appendChild(td);
        cells.set(c.key, td);
      }
      const pick = () => onPick(address);
      tr.addEventListener("click", pick);
      tr.addEventListener("keydown", (e) => { if (e.key === "Enter") pick(); });
      row = { tr, cells, text: new Map(), tip: new Map(), cls: "" };
      rows.set(address, row);
      return row;
    }

    function show(state, picked) {
      last = state;
      lastPicked = picked;
      const f = scaleOf(state);
      for (const c of columns) {
        const { th, button } = heads.get(c.key);
        const title = c.title(f);
        if (button.textContent !== title) button.textContent = title;
        const sorted = sortKey === c.key ? (descending ? "descending" : "ascending") : "none";
        if (th.getAttribute("aria-sort") !== sorted) th.setAttribute("aria-sort", sorted);
      }
      const robots = state.robots || [];
      const seen = new Set();
      for (const r of robots) {
        seen.add(r.address);
        const row = rowOf(r.address);
        for (const c of columns) {
          const text = c.text(r, state, f);
          const td = row.cells.get(c.key);
          if (row.text.get(c.key) !== text) {
            if (c.key === "robot") td.lastChild.nodeValue = text;
            else td.textContent = text;
            row.text.set(c.key, text);
          }
          const tip = c.tip && f > 0 ? c.tip(r, state) : "";
          if (row.tip.get(c.key) !== tip) {
            td.title = tip;
            row.tip.set(c.key, tip);
          }
        }
        const st = robotState(r, state).label;
        const cls = [st === "lost" || st === "not seen" ? "lost" : "", st === "blocked" ? "blocked" : "",
          lowBattery(r) ? "low-battery" : "", r.address === picked ? "picked" : ""].filter(Boolean).join(" ");
        if (row.cls !== cls) {
          row.tr.className = cls;
          row.cls = cls;
        }
      }
      for (const [address, row] of rows) {
        if (seen.has(address)) continue;
        row.tr.remove();
        rows.delete(address);
      }
      const column = columns.find((c) => c.key === sortKey);
      const sorted = [...robots].sort((a, b) => {
        if (column) {
          const va = column.sort(a, state), vb = column.sort(b, state);
          if (va !== vb) return (va < vb ? -1 : 1) * (descending ? -1 : 1);
          return a.address - b.address;
        }
        return attention(a, state) - attention(b, state) || a.address - b.address;
      });
      const now = sorted.map((r) => r.address).join(",");
      if (now !== order) {
        for (const r of sorted) body.appendChild(rows.get(r.address).tr);
        order = now;
      }
      const text = summary(state);
      if (summaryLine.textContent !== text) summaryLine.textContent = text;
    }

    return { show, rowOf: (address) => rows.get(address) };
  }

  return { create, robotState, summary, lowBattery, hasTarget, kLowBattery };
}());
