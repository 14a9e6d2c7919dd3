// The remote link's messages: what the controller sends (status text, transceiver parameters,
// spectrum pieces, heartbeats, configuration echo) decoded, and what the page sends built.
// Pure functions, no DOM: the page and its tests share them.
"use strict";

(() => {
const text = new TextDecoder("latin1");
const ascii = new TextEncoder();

// The two-character type of a message and its body (bytes after the type).
function splitMessage(data) {
  const bytes = new Uint8Array(data);
  if (bytes.length < 2) return null;
  return { type: String.fromCharCode(bytes[0], bytes[1]), body: bytes.subarray(2) };
}

// A message of the page: the two-character type followed by the body (a string or bytes).
function message(type, body = new Uint8Array(0)) {
  const b = typeof body === "string" ? ascii.encode(body) : body;
  const out = new Uint8Array(2 + b.length);
  out[0] = type.charCodeAt(0);
  out[1] = type.charCodeAt(1);
  out.set(b, 2);
  return out;
}

function bigEndian32(value) {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setUint32(0, value >>> 0);
  return b;
}

function join(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// The amplifier commands of "ST" messages.
const commands = {
  nextBank: "ZUNABANK",
  antenna: n => "ZUNAAN" + n,         // 1..3
  attenuator: n => "ZUNAAT" + n,      // 0..3 (0, 2, 3, 5 dB); from standby it also operates
  standby: "ZUNAAT4",                 // the attenuator key's fifth step, as the panel cycles it
  details: "ZUNAEX",                  // asks for an "EX" message (controllers that know it)
  tunerBypass: on => (on ? "ZUNATU0" : "ZUNATU1"),
  errorReset: "ZUNARE",
  spectrumOff: "ZUNAFT00",
  spectrumNarrow: "ZUNAFT01",          // 854 points
  spectrumWide: "ZUNAFT02",            // 1706 points
  divide: n => "ZUNAFD" + n,
};

// A heartbeat: 8 bytes that come back, here the page's clock in ms as a double.
function heartbeat(nowMs) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setFloat64(0, nowMs);
  return message("HB", b);
}

// The round trip of a returned heartbeat, and the server's clock (seconds, microseconds).
function heartbeatAnswer(body, nowMs) {
  if (body.length < 16) return null;
  const v = new DataView(body.buffer, body.byteOffset, body.length);
  return { rttMs: nowMs - v.getFloat64(8), serverSeconds: v.getUint32(0), serverMicros: v.getUint32(4) };
}

// A CW keying event: the page's own time stamp (seconds, microseconds) and the event character
// ('T' key down, 'R' key up).
function cwEvent(timeMs, event) {
  const total = Math.round(timeMs * 1000);
  const seconds = Math.floor(total / 1e6);
  const micros = total - seconds * 1e6;
  return message("CW", join(bigEndian32(seconds), bigEndian32(micros), ascii.encode(event[0])));
}

// The audio configuration: Opus bitrate of the audio to the page (0: raw PCM), whether the
// page's audio is Opus, the chunk durations in microseconds and the chunks buffered.
function audioConfig({ bitrate, micOpus, captureUs, playUs, bufferChunks }) {
  return message("CF", join(new Uint8Array(2), bigEndian32(bitrate), bigEndian32(micOpus ? 1 : 0),
                            bigEndian32(captureUs), bigEndian32(playUs), bigEndian32(bufferChunks)));
}

function audioConfigEcho(body) {
  if (body.length < 18) return null;
  const v = new DataView(body.buffer, body.byteOffset, body.length);
  return { bitrate: v.getUint32(2), micOpus: v.getUint32(6) !== 0, captureUs: v.getUint32(10), playUs: v.getUint32(14) };
}

function field(body, from, to) {
  return text.decode(body.subarray(from, to));
}

function number(body, from, to) {
  const v = parseFloat(field(body, from, to));
  return Number.isFinite(v) ? v : null;
}

// The 58-byte amplifier status text.
function parseStatus(body) {
  if (body.length < 57) return null;
  const errorByte = body[42];
  return {
    band: field(body, 0, 4).trim(),
    interfaceMode: field(body, 4, 5),
    attenuator: body[5] - 48,
    antenna: body[6] - 48 + 1,                // counted from 1, as on the panel
    standby: body[7] === 49,
    tuner: { N: "disabled", B: "bypassed", T: "active" }[field(body, 8, 9)] || "unknown",
    tuning: body[9] === 49,
    swr: number(body, 10, 16),
    forward: number(body, 16, 22),
    input: number(body, 22, 28),
    temperature: number(body, 28, 32),
    supply: number(body, 32, 36),
    current: number(body, 36, 40),
    bank: parseInt(field(body, 40, 42), 10),
    error: errorByte === 48 ? null : errorByte - 1,
    versions: field(body, 43, 57).replace(/[\x00-\x1f]+/g, " ").trim(),
  };
}

// Error codes of the amplifier: title and detail as the panel shows them.
const errorTexts = {
  0: ["1-High", "temperature"], 1: ["HI SWR", "error"], 2: ["1-High", "temperature"], 3: ["PWR IN", "error"],
  4: ["Comm", "warn"], 5: ["Remote warn", "Usb"], 6: ["Audio", "not found"], 7: ["NEB mode", "not activated"],
  8: ["NEB EXTIO", "warning"], 9: ["Audio read", "warning"], 10: ["Audio write", "warning"],
  12: ["Auto Tune", "timeout"], 13: ["Auto Tune", "SWR warning"], 14: ["Auto Tune", "NEB aborts"],
  15: ["Error", "alarm"], 16: ["Micro Reset", "warning"], 17: ["CMD not", "available"], 18: ["Auto Tune", "Max SWR"],
  19: ["Band warn", "StdBy"], 20: ["Remote warn", "Cat"], 21: ["2-High", "temperature"], 22: ["2-High", "temperature"],
  23: ["2-Warning", "temperature"], 24: ["2-Warning", "temperature"], 25: ["Error Open", "EXT IO port"],
  27: ["Auto Tune", "Low Pwr"], 28: ["Comm", "Err PW"],
  29: ["Calib warn", "this freq"],
};

function errorText(code) {
  const t = errorTexts[code];
  return t ? t[0] + " " + t[1] : "Error " + code;
}

// The codes the panel shows in a red box (their level's alarm bit); the others are warnings in
// an orange one.
const alarmCodes = new Set([1, 2, 3, 15, 22, 25, 26]);

// The attenuator's steps as the panel names them: step n of the status is "Att <dB>dB".
const attenuatorDb = [0, 2, 3, 5];

function attenuatorText(step, standby) {
  if (standby) return "Att StdBy";
  return "Att " + (attenuatorDb[step] ?? "?") + "dB";
}

// The transceiver's mode codes (the EXT IO frame's and its CAT port's "MD" answer alike). 4 and 6
// are the CW modes with the pitch below and above the carrier: the controller's spectrum turns
// by the pitch in those two alone. The others follow the CAT command set's numbering.
const modeNames = { 0: "none", 1: "LSB", 2: "USB", 3: "CW", 4: "CW-L", 5: "AM", 6: "CW-U", 7: "CW-R", 9: "FSK-R" };

function modeName(code) {
  return modeNames[code] || "mode " + code;
}

// The "EX" details: rated watts (3 digits), local/remote operation, remote failure, the error
// count (2 digits), then per listed error, oldest first, code (2 digits), level (1 digit), title,
// tab, detail, line feed. Null when it does not parse.
function parseDetails(body) {
  if (body.length < 7) return null;
  const t = text.decode(body);
  if (!/^\d{3}[01][01]\d{2}/.test(t)) return null;
  const d = { ratedWatts: Number(t.slice(0, 3)), remote: t[3] === "1", remoteFailed: t[4] === "1", errors: [] };
  const count = Number(t.slice(5, 7));
  const lines = t.slice(7).split("\n");
  for (let i = 0; i < count && i < lines.length; i++) {
    const m = /^(\d\d)(\d)([^\t]*)\t(.*)$/.exec(lines[i]);
    if (!m) return null;
    const level = Number(m[2]);
    d.errors.push({ code: Number(m[1]), level, title: m[3], detail: m[4], alarm: (level & 1) !== 0 });
  }
  return d.errors.length === count ? d : null;
}

// The errors a controller without the details shows: the last one the status carries, with the
// page's own texts.
function errorsFromStatus(code) {
  if (code === null) return [];
  const t = errorTexts[code] || ["Error", String(code)];
  return [{ code, title: t[0], detail: t[1], alarm: alarmCodes.has(code) }];
}

function nibbles(body, from, count) {
  let v = 0;
  for (let i = 0; i < count; i++) v = v * 16 + ((body[from + i] | 0x30) - 0x30);
  return v;
}

// The transceiver's parameter message ("PA"): the frequency and mode of the VFO it carries,
// which VFO is active, transmit and split.
function parseParameters(body) {
  if (body.length < 9) return null;
  const b0 = body[0];
  const p = { frameVfoB: (b0 & 0x10) !== 0, activeVfoB: (b0 & 0x20) !== 0, alternate: (b0 & 0x01) !== 0,
              freq: nibbles(body, 1, 8) };
  if (body.length > 9 && (body[9] & 0x80) !== 0) {
    p.tx = (body[9] & 0x40) !== 0;
    p.split = (body[9] & 0x20) !== 0;
    p.mode = body[9] & 0x0f;
  }
  if (body.length > 10 && (body[10] & 0xc0) === 0x40) p.audioOn = (body[10] & 1) !== 0;
  return p;
}

// The transceiver's VFOs as the parameter messages tell them, one message at a time.
class Transceiver {
  constructor() {
    this.freqA = null;
    this.freqB = null;
    this.modeA = null;
    this.modeB = null;
    this.activeVfoB = false;
    this.split = false;
    this.tx = false;
  }
  update(p) {
    this.activeVfoB = p.activeVfoB;
    if (p.alternate) {
      this.alternate = p.freq;
    } else if (p.frameVfoB) {
      this.freqB = p.freq;
      if (p.mode !== undefined) this.modeB = p.mode;
    } else {
      this.freqA = p.freq;
      if (p.mode !== undefined) this.modeA = p.mode;
    }
    if (p.tx !== undefined) this.tx = p.tx;
    if (p.split !== undefined) this.split = p.split;
  }
  get freq() {
    return this.activeVfoB || this.split ? this.freqB : this.freqA;
  }
  get mode() {
    return this.activeVfoB ? this.modeB : this.modeA;
  }
}

// The spectrum reassembled from its "SP" pieces (total length, offset, 512 bytes each). A
// piece that does not continue the spectrum being gathered starts over at the next offset 0.
class SpectrumAssembler {
  constructor() {
    this.buffer = null;
    this.filled = 0;
  }
  // Returns the whole spectrum (a Uint8Array of its total length) when this piece completes it.
  add(body) {
    if (body.length < 8 + 512) return null;
    const v = new DataView(body.buffer, body.byteOffset, body.length);
    const total = v.getUint32(0);
    const offset = v.getUint32(4);
    if (total === 0 || total > 8192) return null;
    if (offset === 0) {
      this.buffer = new Uint8Array(total);
      this.filled = 0;
    }
    if (!this.buffer || this.buffer.length !== total || offset !== this.filled) {
      this.buffer = null;
      return null;
    }
    const n = Math.min(512, total - offset);
    this.buffer.set(body.subarray(8, 8 + n), offset);
    this.filled += n;
    if (this.filled < total) return null;
    const done = this.buffer;
    this.buffer = null;
    return done;
  }
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { protocol: { splitMessage, message, commands, heartbeat, heartbeatAnswer, cwEvent, audioConfig, audioConfigEcho, parseStatus, errorText, parseParameters,
  parseDetails, errorsFromStatus, attenuatorText, attenuatorDb, modeName, Transceiver, SpectrumAssembler } });
})();
