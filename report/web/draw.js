// Draws one snapshot of a run on a canvas: the camera frame (640 × 480 px,
// scaled to the canvas) with the pattern, every robot at its centre in its
// LED colour with its heading, its rear mark, a dashed line to its target,
// and trails when given. The snapshot has the live view's shape
// (docs/live-view.md: pattern, robots with address, x, y, theta, markX,
// markY, targetX, targetY, led, lost), so the live view can draw with it too.
"use strict";

// options: robotRadius [px], frameWidth and frameHeight [px], colourOf
// (address -> CSS colour for its label ring), trails (address -> [{x, y, gap}]).
function drawSnapshot(ctx, state, options) {
  const o = Object.assign({ robotRadius: 15, frameWidth: 640, frameHeight: 480, colourOf: null, trails: null }, options);
  const canvas = ctx.canvas;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.scale(canvas.width / o.frameWidth, canvas.height / o.frameHeight);
  const isNumber = (v) => typeof v === "number" && Number.isFinite(v);
  const pattern = Array.isArray(state.pattern) ? state.pattern : [];

  ctx.strokeStyle = "#bbb";
  ctx.setLineDash([6, 6]);
  ctx.beginPath();
  pattern.forEach(([x, y], k) => (k === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  if (pattern.length > 1) ctx.closePath();
  ctx.stroke();
  ctx.setLineDash([]);
  ctx.font = "11px sans-serif";
  pattern.forEach(([x, y], k) => {
    ctx.fillStyle = "#555";
    ctx.beginPath();
    ctx.arc(x, y, 4, 0, 2 * Math.PI);
    ctx.fill();
    ctx.fillText(`point ${k}`, x + 7, y - 7);
  });

  for (const r of state.robots || []) {
    if (!isNumber(r.x) || !isNumber(r.y)) continue;
    const trail = o.trails ? o.trails.get(r.address) : null;
    if (trail && trail.length > 1) {
      ctx.strokeStyle = o.colourOf ? o.colourOf(r.address) : "rgba(40, 80, 160, 0.6)";
      ctx.globalAlpha = 0.6;
      ctx.lineWidth = 2;
      ctx.beginPath();
      trail.forEach((p, k) => (k === 0 || p.gap ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
      ctx.stroke();
      ctx.globalAlpha = 1;
    }
    if (isNumber(r.targetX) && isNumber(r.targetY)) {
      ctx.lineWidth = 1;
      ctx.strokeStyle = "rgba(0, 0, 0, 0.35)";
      ctx.setLineDash([3, 4]);
      ctx.beginPath();
      ctx.moveTo(r.x, r.y);
      ctx.lineTo(r.targetX, r.targetY);
      ctx.stroke();
      ctx.setLineDash([]);
    }
    ctx.fillStyle = ledColour(r.led);
    ctx.strokeStyle = r.lost ? "#c0392b" : o.colourOf ? o.colourOf(r.address) : "#222";
    ctx.lineWidth = r.lost ? 3 : 2;
    ctx.beginPath();
    ctx.arc(r.x, r.y, o.robotRadius, 0, 2 * Math.PI);
    ctx.fill();
    ctx.stroke();
    const a = (isNumber(r.theta) ? r.theta : 0) * Math.PI / 180;  // counter-clockwise with y up
    ctx.strokeStyle = "#000";
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(r.x, r.y);
    ctx.lineTo(r.x + Math.cos(a) * o.robotRadius * 1.4, r.y - Math.sin(a) * o.robotRadius * 1.4);
    ctx.stroke();
    if (isNumber(r.markX) && isNumber(r.markY)) {
      ctx.fillStyle = "#e74c3c";
      ctx.beginPath();
      ctx.arc(r.markX, r.markY, 3, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.fillStyle = "#000";
    ctx.fillText(String(r.address), r.x + o.robotRadius + 3, r.y + 4);
  }
  ctx.restore();
}

// LED levels run 0..50; a dark robot is drawn grey so it stays visible.
function ledColour(led) {
  if (!Array.isArray(led) || led.length !== 3) return "rgb(90, 90, 90)";
  const [r, g, b] = led.map((v) => Math.round(Math.max(0, Math.min(Number(v) || 0, 50)) * 255 / 50));
  return r + g + b === 0 ? "rgb(90, 90, 90)" : `rgb(${r}, ${g}, ${b})`;
}

if (typeof module !== "undefined") module.exports = { drawSnapshot, ledColour };
