// The last 15 minutes of the amplifier's status, one sample a second: the second's highest
// forward power, SWR and current, its last temperature and its lowest supply voltage. Drawn as
// five strips on one canvas, over the time the samples cover (at least 2 minutes, at most 15),
// so that a page opened a minute ago shows its minute across the width. The samples stay while
// the page is open, across reconnects; a time without status shows as a gap.
"use strict";

(() => {
const spanMs = 15 * 60 * 1000;
const shortestSpanMs = 2 * 60 * 1000;
const stepMs = 1000;
// Samples further apart than this are not joined by a line.
const gapMs = 3500;

const strips = [
  { key: "fwd", label: "Forward", unit: "W", colour: "#3fc3ff", digits: 1 },
  { key: "swr", label: "SWR", unit: "", colour: "#ffb020", digits: 2 },
  { key: "temp", label: "Temperature", unit: "°C", colour: "#ff6b5a", digits: 1 },
  { key: "supply", label: "Supply", unit: "V", colour: "#3ddc84", digits: 1 },
  { key: "current", label: "Current", unit: "A", colour: "#c59bff", digits: 1 },
];

// The range a strip shows: fixed where the amplifier gives one, else around what was seen.
function range(key, values, ratedWatts) {
  const seen = values.filter(v => v !== null);
  const lo = seen.length ? Math.min(...seen) : 0;
  const hi = seen.length ? Math.max(...seen) : 0;
  switch (key) {
    case "fwd": return [0, Math.max(ratedWatts || 0, Math.ceil(hi / 10) * 10, 10)];
    case "swr": return [1, Math.max(3, Math.min(10, Math.ceil(hi)))];
    case "temp": return [Math.min(20, Math.floor(lo / 10) * 10), Math.max(60, Math.ceil((hi + 5) / 10) * 10)];
    case "supply": return [Math.floor(lo) - 1, Math.ceil(hi) + 1];
    default: return [0, Math.max(5, Math.ceil(hi * 1.2))];
  }
}

class History {
  constructor() {
    this.samples = [];   // { t, fwd, swr, temp, supply, current }, oldest first
    this.open = null;    // the second being gathered
  }

  // One status (parseStatus's fields) at wall time nowMs.
  add(s, nowMs) {
    const second = Math.floor(nowMs / stepMs) * stepMs;
    // Without a carrier the amplifier measures no SWR: the strip shows nothing then.
    const swr = s.swr !== null && s.swr >= 1 ? s.swr : null;
    if (!this.open || this.open.t !== second) {
      this.open = { t: second, fwd: s.forward, swr, temp: s.temperature, supply: s.supply, current: s.current };
      this.samples.push(this.open);
    } else {
      const o = this.open;
      const most = (a, b) => (a === null ? b : b === null ? a : Math.max(a, b));
      const least = (a, b) => (a === null ? b : b === null ? a : Math.min(a, b));
      o.fwd = most(o.fwd, s.forward);
      o.swr = most(o.swr, swr);
      o.current = most(o.current, s.current);
      o.supply = least(o.supply, s.supply);
      if (s.temperature !== null) o.temp = s.temperature;
    }
    while (this.samples.length && this.samples[0].t < nowMs - spanMs) this.samples.shift();
  }

  // Gaps longer than gapMs between samples: [from, to] wall times.
  gaps() {
    const out = [];
    for (let i = 1; i < this.samples.length; i++) {
      if (this.samples[i].t - this.samples[i - 1].t > gapMs) out.push([this.samples[i - 1].t, this.samples[i].t]);
    }
    return out;
  }

  draw(canvas, nowMs, ratedWatts) {
    const scale = window.devicePixelRatio || 1;
    const width = Math.max(200, Math.round(canvas.clientWidth * scale));
    const height = Math.max(100, Math.round(canvas.clientHeight * scale));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const g = canvas.getContext("2d");
    g.setTransform(scale, 0, 0, scale, 0, 0);
    const w = width / scale, h = height / scale;
    const left = 118, right = 8, axis = 16;
    const laneH = (h - axis) / strips.length;
    // Whole minutes, from the oldest sample to now.
    const covered = this.samples.length ? nowMs - this.samples[0].t : 0;
    const span = Math.min(spanMs, Math.max(shortestSpanMs, Math.ceil(covered / 60000) * 60000));
    const minutes = span / 60000;
    const x = t => left + (t - (nowMs - span)) / span * (w - left - right);
    g.fillStyle = "#05080d";
    g.fillRect(0, 0, w, h);
    g.font = "11px system-ui, sans-serif";
    g.textBaseline = "middle";
    // Minute lines and the time axis.
    g.strokeStyle = "rgba(120,160,200,0.15)";
    g.fillStyle = "#8797a8";
    g.beginPath();
    for (let m = 0; m <= minutes; m += 1) {
      const px = Math.round(x(nowMs - m * 60000)) + 0.5;
      g.moveTo(px, 0);
      g.lineTo(px, h - axis);
    }
    g.stroke();
    g.textAlign = "center";
    const every = minutes > 8 ? 5 : minutes > 4 ? 2 : 1;
    for (let m = 0; m <= minutes; m += every) {
      const px = x(nowMs - m * 60000);
      g.fillText(m === 0 ? "now" : "−" + m + " min", Math.min(Math.max(px, left + 20), w - 16), h - axis / 2);
    }
    const last = this.samples[this.samples.length - 1];
    strips.forEach((strip, i) => {
      const top = i * laneH;
      const values = this.samples.map(sm => sm[strip.key]);
      const [lo, hi] = range(strip.key, values, ratedWatts);
      const y = v => top + laneH - 3 - (Math.min(Math.max(v, lo), hi) - lo) / (hi - lo || 1) * (laneH - 8);
      g.strokeStyle = "rgba(120,160,200,0.25)";
      g.beginPath();
      g.moveTo(left, Math.round(top + laneH) + 0.5);
      g.lineTo(w - right, Math.round(top + laneH) + 0.5);
      g.stroke();
      // The strip's name, its latest value and its range.
      g.textAlign = "left";
      g.fillStyle = strip.colour;
      g.font = "600 12px system-ui, sans-serif";
      g.fillText(strip.label, 6, top + laneH * 0.33);
      g.fillStyle = "#dce6ef";
      const now = last ? last[strip.key] : null;
      g.fillText(now === null || now === undefined ? "–" : now.toFixed(strip.digits) + (strip.unit ? " " + strip.unit : ""),
                 6, top + laneH * 0.7);
      g.font = "10px system-ui, sans-serif";
      g.fillStyle = "#8797a8";
      g.textAlign = "right";
      g.fillText(String(+hi.toFixed(1)), left - 4, top + 7);
      g.fillText(String(+lo.toFixed(1)), left - 4, top + laneH - 6);
      // The trace, broken where samples are missing.
      g.strokeStyle = strip.colour;
      g.lineWidth = 1.5;
      g.beginPath();
      let prev = null;
      for (const sm of this.samples) {
        const v = sm[strip.key];
        if (v === null || v === undefined) { prev = null; continue; }
        const px = x(sm.t), py = y(v);
        if (prev && sm.t - prev.t <= gapMs) g.lineTo(px, py);
        else g.moveTo(px, py);
        prev = sm;
      }
      g.stroke();
      g.lineWidth = 1;
    });
    // Gaps: the link was down or the controller silent.
    g.fillStyle = "rgba(255,77,77,0.10)";
    for (const [from, to] of this.gaps()) g.fillRect(x(from), 0, Math.max(1, x(to) - x(from)), h - axis);
    canvas.dataset.minutes = String(minutes);
    canvas.dataset.samples = String(this.samples.length);
    canvas.dataset.gaps = String(this.gaps().length);
  }
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { History });
})();
