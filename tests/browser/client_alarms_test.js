// The client's alarms (client/alarms.js) and history (client/history.js) in node: an alarm
// sounds once when its value crosses the limit, not again while the value stays within the
// hysteresis, is armed again only past it, and keeps its settings in the storage it is given;
// the history keeps one sample a second (the second's highest power, lowest supply) and shows a
// silence as a gap.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const sandbox = { window: {}, setInterval: () => 1, clearInterval: () => {}, JSON, Number, Math, Object, Map };
for (const file of ["alarms.js", "history.js"])
  vm.runInNewContext(fs.readFileSync(path.join(__dirname, "..", "..", "client", file), "utf8"), sandbox);
const { Alarms, History } = sandbox.window.vexmorClient;

function memoryStorage() {
  const items = new Map();
  return { getItem: k => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)) };
}

const status = (swr, supply = 13.8, temperature = 30, forward = 50, current = 5) =>
  ({ swr, supply, temperature, forward, current });

function hysteresis() {
  const storage = memoryStorage();
  let sounds = 0;
  const notes = [];
  const a = new Alarms(storage, { sound: () => sounds++, notify: t => notes.push(t) });
  a.set("swr", true, 2.0);
  a.set("supply", true, 12.0);
  // SWR: up past 2.0 once; 1.9 is inside the 0.2 hysteresis, so 2.5 again stays silent; 1.7 arms.
  for (const [swr, wantSounds, armed] of [[1.5, 0, true], [2.1, 1, false], [2.6, 1, false], [1.9, 1, false],
                                          [2.5, 1, false], [1.7, 1, true], [2.2, 2, false], [0, 2, true]]) {
    a.check(status(swr), 0);
    assert.equal(sounds, wantSounds, "SWR " + swr);
    assert.equal(a.armed.swr, armed, "SWR " + swr + " armed");
  }
  assert.match(notes[0], /SWR 2\.10 above 2\.00/);
  // Shown until acknowledged, whatever the value does meanwhile.
  assert.equal(a.shown.get("swr").count, 2);
  a.acknowledge("swr");
  assert.equal(a.shown.size, 0);
  // Supply below 12 V, armed again above 12.5 V only.
  for (const [v, wantSounds] of [[11.9, 3], [12.3, 3], [11.5, 3], [12.6, 3], [11.8, 4]]) {
    a.check(status(null, v), 0);
    assert.equal(sounds, wantSounds, "supply " + v);
  }
  // The link: once per loss.
  a.set("link", true);
  a.linkLost("no data", 0);
  a.linkLost("no data", 0);
  assert.equal(sounds, 5);
  a.linkBack();
  a.linkLost("again", 0);
  assert.equal(sounds, 6);
  // An alarm that is off stays silent; the settings come back from the storage.
  a.set("temperature", false, 40);
  a.check(status(null, 13.8, 80), 0);
  assert.equal(sounds, 6);
  const again = new Alarms(storage, { sound: () => {}, notify: () => {} });
  assert.deepEqual(JSON.parse(JSON.stringify(again.settings)),
                   { swr: { on: true, limit: 2 }, temperature: { on: false, limit: 40 }, supply: { on: true, limit: 12 },
                     link: { on: true, limit: null } });
  // A damaged stored text gives the defaults, all off.
  storage.setItem("vexmor-alarms", "{not json");
  const fresh = new Alarms(storage, { sound: () => {}, notify: () => {} });
  assert.equal(fresh.settings.swr.on, false);
  assert.equal(fresh.settings.swr.limit, 2);
}

function history() {
  const h = new History();
  const t0 = 1_000_000_000_000;
  h.add(status(1.2, 13.8, 30, 40, 4), t0 + 100);
  h.add(status(1.5, 13.1, 31, 55, 6), t0 + 600);
  h.add(status(0, 13.5, 32, 0, 0), t0 + 900);
  assert.equal(h.samples.length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(h.samples[0])), { t: t0, fwd: 55, swr: 1.5, temp: 32, supply: 13.1, current: 6 });
  h.add(status(0, 13.8), t0 + 1200);
  assert.equal(h.samples[1].swr, null, "no SWR without a carrier");
  // Ten seconds without status: a gap; fifteen minutes later the oldest samples are gone.
  h.add(status(1.1), t0 + 12000);
  assert.deepEqual(JSON.parse(JSON.stringify(h.gaps())), [[t0 + 1000, t0 + 12000]]);
  h.add(status(1.1), t0 + 15 * 60 * 1000 + 1500);
  assert.equal(h.samples[0].t, t0 + 12000);
}

hysteresis();
history();
console.log("client alarms: crossings sound once, armed again past the hysteresis, kept in storage; history: a sample a second, gaps, 15 minutes");
