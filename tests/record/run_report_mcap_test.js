// run-report --mcap read back as Foxglove reads it: npm's @mcap/core
// (its indexed reader, the summary and chunk index first, chunks checked
// against their CRCs) with fzstd for the zstd chunks. A 100-robot recording
// made by the real recorder, and a real run of the controller against
// arena-sim; every figure checked is taken from the recording itself.
//
// node run_report_mcap_test.js RECORD_WRITER RUN_REPORT ARENA_SIM POSITION_CONTROLLER NODE_MODULES SUPPORT_DIR
"use strict";

const { test } = require("node:test");
const assert = require("node:assert");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const zlib = require("node:zlib");

const [writerPath, reportPath, simPath, controllerPath, nodeModules, supportDir] = process.argv.slice(2);
const { McapIndexedReader } = require(path.join(nodeModules, "@mcap/core"));
const fzstd = require(path.join(nodeModules, "fzstd"));
const { startSim, startController, stopChildren, merge } = require(path.join(supportDir, "browser_support.js"));

const decompressHandlers = { zstd: (buffer) => fzstd.decompress(buffer) };
const kTopics = { "/robots": "foxglove.SceneUpdate", "/targets": "foxglove.SceneUpdate",
  "/tf": "foxglove.FrameTransform", "/events": "foxglove.Log" };

function workDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "run-report-mcap-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The recording's records (a .zst one is one zstd frame).
function readRecording(file) {
  let bytes = fs.readFileSync(file);
  if (file.endsWith(".zst")) bytes = Buffer.from(fzstd.decompress(bytes));
  return bytes.toString("utf8").split("\n").filter((l) => l.length > 0).map((l) => JSON.parse(l));
}

// A recorder's delta with its robots as rows ([address, mask, values...],
// the values of fields[n] for each bit n of mask) as the live view's delta
// says them: each robot an object with its address and changed fields.
function withRobotObjects(d, fields) {
  if (!d.rows) return d;
  assert.ok(fields, `delta ${d.seq} has rows, yet its whole snapshot names no fields`);
  const robots = d.rows.map(([address, mask, ...values]) => {
    const robot = { address };
    fields.forEach((name, n) => {
      if (mask & (1 << n)) robot[name] = values.shift();
    });
    assert.strictEqual(values.length, 0, `row of ${address} in delta ${d.seq}`);
    return robot;
  });
  const { rows, ...rest } = d;
  return { ...rest, robots };
}

// The snapshot records, each with its snapshot whole (a "d" merged onto the
// one before, as the live view's page merges an update).
function wholeSnapshots(records) {
  let state = null;
  let fields = null;
  return records.filter((r) => r.k === "snapshot").map((r) => {
    if (r.s) fields = r.fields;
    state = r.s ? { ...r.s, seq: r.seq } : merge(state, withRobotObjects(r.d, fields));
    assert.ok(state, `snapshot ${r.d && r.d.seq} does not follow the one before`);
    return { t: r.t, s: state };
  });
}

// [ns] as BigInt, whole seconds and fraction apart (a double cannot hold them together).
function ns(seconds) {
  const whole = Math.floor(seconds);
  return BigInt(whole) * 1000000000n + BigInt(Math.round((seconds - whole) * 1e9));
}

async function openMcap(file) {
  const bytes = fs.readFileSync(file);
  const readable = {
    size: async () => BigInt(bytes.length),
    read: async (offset, size) => bytes.subarray(Number(offset), Number(offset + size)),
  };
  return { bytes, reader: await McapIndexedReader.Initialize({ readable, decompressHandlers }) };
}

// The file's own CRCs against node's zlib: the data section's (in Data End)
// and the summary's (in the Footer).
function checkFileCrcs(bytes, reader) {
  const footerAt = bytes.length - 8 - 29;
  assert.strictEqual(bytes[footerAt], 0x02, "the Footer is not where a Footer goes");
  const summaryStart = Number(reader.footer.summaryStart);
  assert.strictEqual(zlib.crc32(bytes.subarray(summaryStart, footerAt + 25)), reader.footer.summaryCrc);
  const dataEnd = Number(reader.dataEndOffset);
  assert.strictEqual(bytes[dataEnd], 0x0f);
  assert.strictEqual(zlib.crc32(bytes.subarray(0, dataEnd)), reader.dataSectionCrc);
}

// Every message, indexed, CRC-checked, by topic; asserts times never go back.
async function readAll(reader) {
  const topics = new Map([...reader.channelsById.values()].map((c) => [c.id, c.topic]));
  const byTopic = {};
  let last = -1n, count = 0;
  for await (const m of reader.readMessages({ validateCrcs: true })) {
    assert.ok(m.logTime >= last, `log time ${m.logTime} after ${last}`);
    last = m.logTime;
    const topic = topics.get(m.channelId);
    (byTopic[topic] = byTopic[topic] || []).push(m);
    ++count;
  }
  return { byTopic, count };
}

// The parts of JSON Schema the Foxglove schemas use: type, properties,
// required, items, oneOf of constants, minimum and maximum. Returns what is
// wrong with value at where, or "".
function schemaFault(schema, value, where) {
  if (schema.oneOf) {
    return schema.oneOf.some((s) => s.const === value) ? "" : `${where}: ${JSON.stringify(value)} is none of ${schema.title}`;
  }
  const types = { object: (v) => v !== null && typeof v === "object" && !Array.isArray(v), array: Array.isArray,
    number: (v) => typeof v === "number", integer: Number.isInteger, string: (v) => typeof v === "string",
    boolean: (v) => typeof v === "boolean" };
  if (schema.type && !types[schema.type](value)) return `${where}: ${JSON.stringify(value)} is no ${schema.type}`;
  if (schema.minimum !== undefined && value < schema.minimum) return `${where}: ${value} below ${schema.minimum}`;
  if (schema.maximum !== undefined && value > schema.maximum) return `${where}: ${value} above ${schema.maximum}`;
  for (const key of schema.required || []) if (!(key in value)) return `${where}: no ${key}`;
  for (const [key, s] of Object.entries(schema.properties || {})) {
    if (key in value) {
      const fault = schemaFault(s, value[key], `${where}.${key}`);
      if (fault) return fault;
    }
  }
  if (schema.items) {
    for (let k = 0; k < value.length; ++k) {
      const fault = schemaFault(schema.items, value[k], `${where}[${k}]`);
      if (fault) return fault;
    }
  }
  return "";
}

// Every message against the schema its channel names.
function checkMessagesFitSchemas(reader, read) {
  for (const c of reader.channelsById.values()) {
    const schema = JSON.parse(Buffer.from(reader.schemasById.get(c.schemaId).data).toString("utf8"));
    for (const m of read.byTopic[c.topic]) {
      const fault = schemaFault(schema, JSON.parse(Buffer.from(m.data).toString("utf8")), c.topic);
      assert.strictEqual(fault, "", fault);
    }
  }
}

function checkChannels(reader) {
  const channels = [...reader.channelsById.values()];
  assert.deepStrictEqual(channels.map((c) => c.topic).sort(), Object.keys(kTopics).sort());
  for (const c of channels) {
    assert.strictEqual(c.messageEncoding, "json", c.topic);
    const schema = reader.schemasById.get(c.schemaId);
    assert.ok(schema, `no schema for ${c.topic}`);
    assert.strictEqual(schema.name, kTopics[c.topic], c.topic);
    assert.strictEqual(schema.encoding, "jsonschema", c.topic);
    assert.strictEqual(JSON.parse(Buffer.from(schema.data).toString("utf8")).title, schema.name);
  }
}

// Messages per topic against the recording, the statistics against what was
// read, and every log time inside the run.
function checkAgainstRecording(reader, read, records) {
  const header = records.find((r) => r.k === "header");
  const anchor = ns(header.wallStart);
  const times = records.filter((r) => typeof r.t === "number").map((r) => r.t);
  const first = anchor + ns(Math.min(...times)), lastTime = anchor + ns(Math.max(...times));
  const snapshots = wholeSnapshots(records);
  const events = records.filter((r) => r.k === "event");
  assert.strictEqual(read.byTopic["/robots"].length, snapshots.length, "a scene for every pass");
  assert.strictEqual(read.byTopic["/events"].length, events.length, "a log line for every event");
  assert.ok(read.byTopic["/tf"].length >= 1);
  assert.ok(read.byTopic["/targets"].length >= 1);
  assert.strictEqual(reader.statistics.messageCount, BigInt(read.count));
  for (const [id, c] of reader.channelsById) {
    assert.strictEqual(reader.statistics.channelMessageCounts.get(id), BigInt(read.byTopic[c.topic].length), c.topic);
  }
  assert.ok(reader.chunkIndexes.length >= 1);
  for (const topic of Object.keys(read.byTopic)) {
    for (const m of read.byTopic[topic]) {
      assert.ok(m.logTime >= first - 1000n && m.logTime <= lastTime + 1000n, `${topic} at ${m.logTime}, outside the run`);
    }
  }
  // Each log line at its event's steady time, in the same order.
  read.byTopic["/events"].forEach((m, k) => {
    const diff = m.logTime - (anchor + ns(events[k].t));
    assert.ok(diff >= -1000n && diff <= 1000n, `event ${events[k].name} at ${m.logTime}`);
  });
  return snapshots;
}

// The last scene against the last snapshot: one entity per seen robot, at
// its centre times the scale, its address as its label.
function checkLastScene(read, snapshots, expectRobots) {
  const scene = JSON.parse(Buffer.from(read.byTopic["/robots"].at(-1).data).toString("utf8"));
  const s = snapshots.at(-1).s;
  const seen = s.robots.filter((r) => r.seen);
  assert.strictEqual(scene.entities.length, seen.length);
  if (expectRobots !== undefined) assert.strictEqual(scene.entities.length, expectRobots);
  const scale = s.cmPerPixel / 100;
  assert.ok(scale > 0, "the snapshot has a scale");
  for (const r of seen) {
    const e = scene.entities.find((x) => x.id === `robot-${r.address}`);
    assert.ok(e, `robot ${r.address} not in the scene`);
    assert.strictEqual(e.texts[0].text, String(r.address));
    assert.strictEqual(e.frame_id, "camera");
    const p = e.cylinders[0].pose.position;
    assert.ok(Math.abs(p.x - r.x * scale) < 1e-4 && Math.abs(p.y - r.y * scale) < 1e-4, `robot ${r.address} at ${p.x}, ${p.y}`);
    assert.ok(Math.abs(e.cylinders[0].size.x - 0.045) < 1e-9);
  }
  return scene;
}

test("100 robots read back by @mcap/core's indexed reader", async (t) => {
  const dir = workDir(t);
  const recording = path.join(dir, "crowd.jsonl.zst"), mcap = path.join(dir, "crowd.mcap");
  execFileSync(writerPath, ["crowd", recording, "4"]);
  const said = execFileSync(reportPath, [recording, "-o", path.join(dir, "page.html"), "--mcap", mcap]).toString();
  assert.match(said, /crowd\.mcap \(\d+ messages/);
  const records = readRecording(recording);
  const { bytes, reader } = await openMcap(mcap);
  checkFileCrcs(bytes, reader);
  checkChannels(reader);
  assert.ok(reader.chunkIndexes.every((c) => c.compression === "zstd"));
  const read = await readAll(reader);
  checkMessagesFitSchemas(reader, read);
  const snapshots = checkAgainstRecording(reader, read, records);
  const scene = checkLastScene(read, snapshots, 100);
  assert.deepStrictEqual(scene.deletions.map((d) => d.type), [1]);
  const log = read.byTopic["/events"].map((m) => JSON.parse(Buffer.from(m.data).toString("utf8")));
  const halt = log.find((l) => /halted/.test(l.message));
  assert.ok(halt, "no log line of the halt");
  assert.strictEqual(halt.level, 3);

  // The index finds a topic's messages in a time window, and only those.
  const events = records.filter((r) => r.k === "event" && r.name === "step");
  const anchor = ns(records[0].wallStart);
  const from = anchor + ns(events[1].t), to = anchor + ns(events[2].t);
  let inWindow = 0;
  for await (const m of reader.readMessages({ topics: ["/robots"], startTime: from, endTime: to })) {
    assert.ok(m.logTime >= from && m.logTime <= to);
    ++inWindow;
  }
  const expected = snapshots.filter((r) => { const at = anchor + ns(r.t); return at >= from && at <= to; }).length;
  assert.strictEqual(inWindow, expected);
  assert.ok(inWindow > 0);
});

test("a real run against arena-sim, exported and read back", async (t) => {
  t.after(stopChildren);
  const dir = workDir(t);
  const recording = path.join(dir, "run.jsonl.zst"), mcap = path.join(dir, "run.mcap");
  const world = await startSim(simPath, ["--seed", "5"]);
  const { controller } = await startController(controllerPath, world, ["--record", recording, "--duration", "14"]);
  const code = await controller.exited;
  assert.strictEqual(code, 0, controller.output());
  world.sim.child.kill("SIGTERM");

  execFileSync(reportPath, [recording, "-o", path.join(dir, "page.html"), "--mcap", mcap]);
  const records = readRecording(recording);
  const { bytes, reader } = await openMcap(mcap);
  checkFileCrcs(bytes, reader);
  checkChannels(reader);
  const read = await readAll(reader);
  checkMessagesFitSchemas(reader, read);
  const snapshots = checkAgainstRecording(reader, read, records);
  assert.ok(snapshots.length > 30, `only ${snapshots.length} passes recorded`);
  const scene = checkLastScene(read, snapshots);
  assert.deepStrictEqual(scene.entities.map((e) => e.id).sort(), world.addresses.map((a) => `robot-${a}`).sort());
  const log = read.byTopic["/events"].map((m) => JSON.parse(Buffer.from(m.data).toString("utf8")).message);
  assert.ok(log.some((l) => /^calibrated: /.test(l)), log.join("\n"));
  assert.ok(log.some((l) => /^run ended: /.test(l)), log.join("\n"));
});
