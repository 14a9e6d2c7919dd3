// The operator's alarms: SWR above, temperature above, supply below a limit, and the link lost.
// An alarm sounds (Web Audio) and notifies (where the browser permits) when its value crosses
// the limit, stays shown until acknowledged, and is armed again only once the value is back
// past the limit by its hysteresis. The settings are kept in the browser's local storage.
"use strict";

(() => {
const storageKey = "vexmor-alarms";
// Repeats the sound of an alarm that nobody has acknowledged.
const repeatMs = 15000;

const kinds = {
  swr: { name: "SWR", above: true, limit: 2.0, hysteresis: 0.2, digits: 2, unit: "" },
  temperature: { name: "Temperature", above: true, limit: 60, hysteresis: 3, digits: 1, unit: " °C" },
  supply: { name: "Supply", above: false, limit: 12.0, hysteresis: 0.5, digits: 1, unit: " V" },
  link: { name: "Link", link: true },
};

function loadSettings(storage) {
  const out = {};
  let saved = {};
  try {
    saved = JSON.parse(storage.getItem(storageKey) || "{}") || {};
  } catch (e) {
    saved = {};
  }
  for (const [key, k] of Object.entries(kinds)) {
    const s = saved[key] || {};
    const limit = Number(s.limit);
    out[key] = { on: s.on === true, limit: k.link ? null : Number.isFinite(limit) ? limit : k.limit };
  }
  return out;
}

class Alarms {
  // storage: localStorage; sound(): plays the alarm sound; notify(text): a browser notification.
  constructor(storage, { sound, notify, changed }) {
    this.storage = storage;
    this.sound = sound;
    this.notify = notify;
    this.changed = changed || (() => {});
    this.settings = loadSettings(storage);
    this.armed = {};
    for (const key of Object.keys(kinds)) this.armed[key] = true;
    this.shown = new Map();    // key -> { text, at, count } until acknowledged
    this.sounded = 0;
    this.timer = null;
  }

  set(key, on, limit) {
    const s = this.settings[key];
    s.on = !!on;
    if (!kinds[key].link && Number.isFinite(limit)) s.limit = limit;
    this.armed[key] = true;
    if (!s.on) this.shown.delete(key);
    this.storage.setItem(storageKey, JSON.stringify(this.settings));
    this.changed();
  }

  // The value of a status for an alarm kind: SWR only under a carrier.
  static value(key, s) {
    if (key === "swr") return s.swr !== null && s.swr >= 1 ? s.swr : null;
    if (key === "temperature") return s.temperature;
    return s.supply;
  }

  check(status, nowMs) {
    for (const [key, k] of Object.entries(kinds)) {
      if (k.link || !this.settings[key].on) continue;
      const v = Alarms.value(key, status);
      const limit = this.settings[key].limit;
      if (v === null) {
        if (key === "swr") this.rearm(key);   // no carrier: no SWR above anything
        continue;
      }
      const beyond = k.above ? v > limit : v < limit;
      const back = k.above ? v < limit - k.hysteresis : v > limit + k.hysteresis;
      if (beyond && this.armed[key]) {
        this.fire(key, k.name + " " + v.toFixed(k.digits) + k.unit + (k.above ? " above " : " below ") +
                       limit.toFixed(k.digits) + k.unit, nowMs);
      } else if (back) {
        this.rearm(key);
      }
    }
  }

  linkLost(why, nowMs) {
    if (this.settings.link.on && this.armed.link) this.fire("link", "Link lost: " + why, nowMs);
  }

  linkBack() {
    this.rearm("link");
  }

  rearm(key) {
    if (this.armed[key]) return;
    this.armed[key] = true;
    this.changed();
  }

  fire(key, text, nowMs) {
    this.armed[key] = false;
    const before = this.shown.get(key);
    this.shown.set(key, { text, at: nowMs, count: before ? before.count + 1 : 1 });
    this.sounded++;
    this.sound();
    this.notify("vexmor: " + text);
    this.repeat();
    this.changed();
  }

  acknowledge(key) {
    this.shown.delete(key);
    this.repeat();
    this.changed();
  }

  // The sound again while an alarm is shown and not acknowledged.
  repeat() {
    if (this.shown.size && !this.timer) {
      this.timer = setInterval(() => {
        if (this.shown.size) this.sound();
      }, repeatMs);
    } else if (!this.shown.size && this.timer) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }

  // A line for the alarm's row: what it waits for.
  stateText(key) {
    const k = kinds[key];
    const s = this.settings[key];
    if (!s.on) return "off";
    if (this.armed[key]) return "armed";
    if (k.link) return "tripped, armed again once connected";
    const again = k.above ? s.limit - k.hysteresis : s.limit + k.hysteresis;
    return "tripped, armed again " + (k.above ? "below " : "above ") + again.toFixed(k.digits) + k.unit;
  }
}

// Three short beeps through the page's audio context.
function beep(context) {
  if (!context) return;
  if (context.state !== "running") context.resume();
  const t0 = context.currentTime + 0.02;
  for (let i = 0; i < 3; i++) {
    const o = context.createOscillator();
    const g = context.createGain();
    o.frequency.value = 880;
    g.gain.setValueAtTime(0, t0 + i * 0.25);
    g.gain.linearRampToValueAtTime(0.3, t0 + i * 0.25 + 0.01);
    g.gain.setValueAtTime(0.3, t0 + i * 0.25 + 0.15);
    g.gain.linearRampToValueAtTime(0, t0 + i * 0.25 + 0.17);
    o.connect(g).connect(context.destination);
    o.start(t0 + i * 0.25);
    o.stop(t0 + i * 0.25 + 0.2);
  }
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { Alarms, alarmKinds: kinds, beep });
})();
