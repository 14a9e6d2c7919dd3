// The spectrum on a canvas, one pixel column per point, with a waterfall below it that moves
// down one row per spectrum. A byte b stands for b - 192 dB. Until it has a row for every pixel
// of its height, the rows it has are drawn taller, so that it always fills its area.
"use strict";

(() => {
// Colours of the waterfall from weak to strong.
const palette = (() => {
  const stops = [[0, 0, 0, 24], [0.3, 0, 40, 140], [0.55, 0, 170, 200], [0.75, 240, 220, 40], [1, 255, 60, 30]];
  const out = new Uint8Array(256 * 3);
  for (let i = 0; i < 256; i++) {
    const x = i / 255;
    let k = 0;
    while (k < stops.length - 2 && x > stops[k + 1][0]) k++;
    const [x0, r0, g0, b0] = stops[k];
    const [x1, r1, g1, b1] = stops[k + 1];
    const f = (x - x0) / (x1 - x0);
    out[i * 3] = r0 + (r1 - r0) * f;
    out[i * 3 + 1] = g0 + (g1 - g0) * f;
    out[i * 3 + 2] = b0 + (b1 - b0) * f;
  }
  return out;
})();

class SpectrumView {
  constructor(spectrumCanvas, waterfallCanvas) {
    this.sc = spectrumCanvas;
    this.wc = waterfallCanvas;
    this.lo = 0;
    this.hi = 242;
    this.count = 0;
    this.rows = [];   // the rows while there are fewer than the waterfall's height, newest first
    this.full = false;
  }

  // The display range follows the spectrum: its quiet floor and its strongest point.
  range(s) {
    const sorted = Uint8Array.from(s).sort();
    const floor = sorted[Math.floor(sorted.length * 0.2)];
    const top = sorted[sorted.length - 1];
    const lo = Math.max(0, floor - 6);
    const hi = Math.max(lo + 40, top + 6);
    this.lo = this.count === 0 ? lo : this.lo * 0.8 + lo * 0.2;
    this.hi = this.count === 0 ? hi : Math.max(hi, this.hi * 0.9 + hi * 0.1);
  }

  draw(s, centreHz, hzPerPoint) {
    this.range(s);
    this.count++;
    const n = s.length;
    for (const c of [this.sc, this.wc]) {
      if (c.width !== n) {
        c.width = n;   // which clears it
        this.rows = [];
        this.full = false;
      }
    }
    const g = this.sc.getContext("2d");
    const h = this.sc.height;
    const scale = h / (this.hi - this.lo);
    g.fillStyle = "#05080d";
    g.fillRect(0, 0, n, h);
    // A grid line every 10 dB and every 20 kHz (or tenth of the span).
    g.strokeStyle = "rgba(120,160,200,0.18)";
    g.lineWidth = 1;
    g.beginPath();
    for (let db = Math.ceil(this.lo / 10) * 10; db < this.hi; db += 10) {
      const y = Math.round(h - (db - this.lo) * scale) + 0.5;
      g.moveTo(0, y);
      g.lineTo(n, y);
    }
    const stepPoints = hzPerPoint ? 20000 / hzPerPoint : n / 10;
    for (let x = n / 2 % stepPoints; x < n; x += stepPoints) {
      g.moveTo(Math.round(x) + 0.5, 0);
      g.lineTo(Math.round(x) + 0.5, h);
    }
    g.stroke();
    // The trace, filled below.
    g.beginPath();
    g.moveTo(0, h);
    for (let i = 0; i < n; i++) g.lineTo(i + 0.5, h - Math.max(0, s[i] - this.lo) * scale);
    g.lineTo(n, h);
    g.closePath();
    g.fillStyle = "rgba(40,200,255,0.25)";
    g.fill();
    g.strokeStyle = "#5ee0ff";
    g.stroke();
    // The centre (the transceiver's frequency).
    g.strokeStyle = "rgba(255,90,70,0.8)";
    g.beginPath();
    g.moveTo(Math.floor(n / 2) + 0.5, 0);
    g.lineTo(Math.floor(n / 2) + 0.5, h);
    g.stroke();
    this.sc.dataset.points = String(n);
    this.sc.dataset.spectra = String(this.count);
    if (centreHz) this.sc.dataset.centre = String(centreHz);
    this.waterfallRow(s);
  }

  waterfallRow(s) {
    const g = this.wc.getContext("2d");
    const n = s.length;
    const h = this.wc.height;
    g.drawImage(this.wc, 0, 0, n, h - 1, 0, 1, n, h - 1);
    const row = g.createImageData(n, 1);
    const span = this.hi - this.lo;
    for (let i = 0; i < n; i++) {
      const v = Math.max(0, Math.min(255, Math.round((s[i] - this.lo) / span * 255)));
      row.data[i * 4] = palette[v * 3];
      row.data[i * 4 + 1] = palette[v * 3 + 1];
      row.data[i * 4 + 2] = palette[v * 3 + 2];
      row.data[i * 4 + 3] = 255;
    }
    if (this.full) {
      g.putImageData(row, 0, 0);
      return;
    }
    // Fewer rows than pixels: each row takes its share of the height.
    this.rows.unshift(row);
    const count = this.rows.length;
    for (let i = 0; i < count; i++) {
      for (let y = Math.floor(i * h / count); y < Math.floor((i + 1) * h / count); y++) g.putImageData(this.rows[i], 0, y);
    }
    if (count >= h) {
      this.full = true;
      this.rows = [];
    }
    this.wc.dataset.rows = String(count);
  }
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { SpectrumView });
})();
