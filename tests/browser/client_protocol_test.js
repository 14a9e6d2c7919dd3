// The browser client's message code (client/protocol.js) in node, on the cases a live link
// rarely shows: a spectrum joined in the middle or missing a piece, the last piece's filler, the
// status text's error byte and short fields, the parameter message's nibbles and flags, and the
// byte layout of the page's own messages.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const sandbox = { window: {}, TextDecoder, TextEncoder, DataView, Uint8Array };
vm.runInNewContext(fs.readFileSync(path.join(__dirname, "..", "..", "client", "protocol.js"), "utf8"), sandbox);
const p = sandbox.window.vexmorClient.protocol;

// An "SP" body: total, offset, 512 bytes.
function piece(total, offset, fill) {
  const b = new Uint8Array(8 + 512);
  const v = new DataView(b.buffer);
  v.setUint32(0, total);
  v.setUint32(4, offset);
  for (let i = 0; i < 512; i++) b[8 + i] = offset + i < total ? fill(offset + i) : 0xee;
  return b;
}

function spectra() {
  const a = new p.SpectrumAssembler();
  const byIndex = i => i % 251;
  // Joined in the middle: the pieces before the next offset 0 give nothing.
  assert.equal(a.add(piece(854, 512, byIndex)), null);
  assert.equal(a.add(piece(854, 0, byIndex)), null);
  const whole = a.add(piece(854, 512, byIndex));
  assert.equal(whole.length, 854);
  assert.ok(whole.every((b, i) => b === byIndex(i)), "the filler of the last piece is not part of it");
  // A lost piece: the spectrum is dropped, the next one comes whole.
  assert.equal(a.add(piece(1706, 0, byIndex)), null);
  assert.equal(a.add(piece(1706, 1024, byIndex)), null);
  assert.equal(a.add(piece(1706, 1536, byIndex)), null);
  for (const offset of [0, 512, 1024]) assert.equal(a.add(piece(1706, offset, () => 7)), null);
  assert.deepEqual(Array.from(new Set(a.add(piece(1706, 1536, () => 7)))), [7]);
  // A length change mid-way, a short body and an absurd total give nothing.
  assert.equal(a.add(piece(854, 0, byIndex)), null);
  assert.equal(a.add(piece(1706, 512, byIndex)), null);
  assert.equal(a.add(new Uint8Array(100)), null);
  assert.equal(a.add(piece(100000, 0, byIndex)), null);
}

function status() {
  const text = (s, error) => {
    const b = new Uint8Array(58);
    for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);
    b[42] = error;
    return b;
  };
  //                 band mode att ant byp tun tuning swr    fwd    input  temp volt amps bank err versions
  const base = "40m " + "1" + "2" + "1" + "0" + "T" + "1" + "001.50" + "059.90" + "001.20" + "31.5" + "13.8" + "08.2" + "03" + "?" + "1.0.7 V1.07.3" + "\x01" + "\x01";
  const s = p.parseStatus(text(base, 48));
  assert.equal(s.band, "40m");
  assert.equal(s.attenuator, 2);
  assert.equal(s.antenna, 2);
  assert.equal(s.standby, false);
  assert.equal(s.tuner, "active");
  assert.equal(s.tuning, true);
  assert.equal(s.swr, 1.5);
  assert.equal(s.forward, 59.9);
  assert.equal(s.input, 1.2);
  assert.equal(s.temperature, 31.5);
  assert.equal(s.supply, 13.8);
  assert.equal(s.current, 8.2);
  assert.equal(s.bank, 3);
  assert.equal(s.error, null);
  assert.equal(s.versions, "1.0.7 V1.07.3", "a short version text ends at its field");
  // The error byte is the code + 1; the title text follows the code.
  assert.equal(p.parseStatus(text(base, 2)).error, 1);
  assert.equal(p.errorText(1), "HI SWR error");
  assert.equal(p.errorText(4), "Comm warn");
  assert.equal(p.errorText(26), "Error 26");
  assert.equal(p.errorText(28), "Comm Err PW");
  const other = p.parseStatus(text("----" + "0" + "0" + "2" + "1" + "N" + "0" + base.slice(10), 48));
  assert.equal(other.band, "----");
  assert.equal(other.antenna, 3);
  assert.equal(other.standby, true);
  assert.equal(other.tuner, "disabled");
  assert.equal(p.parseStatus(text(base.replace("T", "B"), 48)).tuner, "bypassed");
  assert.equal(p.parseStatus(new Uint8Array(30)), null);
}

function parameters() {
  // The frequency in eight hexadecimal nibbles, each in a byte 0x3N.
  const nibbles = hz => hz.toString(16).padStart(8, "0").split("").map(c => 0x30 | parseInt(c, 16));
  // VFO A at 14.07 MHz, mode 3, transmitting, audio on.
  const a = Uint8Array.from([0x40, ...nibbles(14070000), 0x80 | 0x40 | 3, 0x40 | 1]);
  const t = new p.Transceiver();
  t.update(p.parseParameters(a));
  assert.equal(t.freq, 14070000);
  assert.equal(t.mode, 3);
  assert.equal(t.tx, true);
  // VFO B's frame while A is active changes B only; then B becomes active.
  t.update(p.parseParameters(Uint8Array.from([0x40 | 0x10, ...nibbles(7100000), 0x80 | 5])));
  assert.equal(t.freq, 14070000);
  assert.equal(t.freqB, 7100000);
  assert.equal(t.tx, false);
  t.update(p.parseParameters(Uint8Array.from([0x40 | 0x20 | 0x10, ...nibbles(7100000), 0x80 | 5])));
  assert.equal(t.freq, 7100000);
  assert.equal(t.mode, 5);
  // A byte 9 without its guard bit leaves the mode and transmit state alone.
  t.update(p.parseParameters(Uint8Array.from([0x40 | 0x20 | 0x10, ...nibbles(7100100), 0x05])));
  assert.equal(t.freq, 7100100);
  assert.equal(t.mode, 5);
  assert.equal(p.parseParameters(new Uint8Array(5)), null);
}

// The "EX" details: the head, every error with its level's alarm bit and texts; a text that
// does not hold together gives nothing, so that the page keeps to the status alone.
function details() {
  // Values made in the page's context, compared as plain data.
  const plain = v => JSON.parse(JSON.stringify(v));
  const bytes = t => Uint8Array.from(Buffer.from(t, "latin1"));
  const d = p.parseDetails(bytes("1201003" + "013HI SWR\terror\n" + "153Error\tREFL\n" + "044Comm\tErr ST\n"));
  assert.equal(d.ratedWatts, 120);
  assert.equal(d.remote, true);
  assert.equal(d.remoteFailed, false);
  assert.deepEqual(plain(d.errors.map(e => [e.code, e.title, e.detail, e.alarm])),
                   [[1, "HI SWR", "error", true], [15, "Error", "REFL", true], [4, "Comm", "Err ST", false]]);
  const local = p.parseDetails(bytes("0600100"));
  assert.deepEqual([local.ratedWatts, local.remote, local.remoteFailed, local.errors.length], [60, false, true, 0]);
  assert.deepEqual(plain(p.parseDetails(bytes("2901001" + "290Calib warn\t\n")).errors[0]), { code: 29, level: 0, title: "Calib warn", detail: "", alarm: false });
  for (const bad of ["06010", "0601002" + "013HI SWR\terror\n", "0601001" + "01xHI SWR\terror\n", "06x1000"]) {
    assert.equal(p.parseDetails(bytes(bad)), null, bad);
  }
  // Without the details: the status's last error with the page's own texts and the panel's colour.
  assert.deepEqual(plain(p.errorsFromStatus(null)), []);
  assert.deepEqual(plain(p.errorsFromStatus(1)[0]), { code: 1, title: "HI SWR", detail: "error", alarm: true });
  assert.equal(p.errorsFromStatus(4)[0].alarm, false);
  // The attenuator as the panel labels it, and the mode by name.
  assert.deepEqual(plain([0, 1, 2, 3].map(n => p.attenuatorText(n, false))), ["Att 0dB", "Att 2dB", "Att 3dB", "Att 5dB"]);
  assert.equal(p.attenuatorText(2, true), "Att StdBy");
  assert.deepEqual(plain([1, 2, 3, 4, 6, 7, 12].map(n => p.modeName(n))), ["LSB", "USB", "CW", "CW-L", "CW-U", "CW-R", "mode 12"]);
}

function pageMessages() {
  const hex = b => Buffer.from(b).toString("hex");
  assert.equal(hex(p.message("ST", p.commands.antenna(2))), Buffer.from("STZUNAAN2").toString("hex"));
  assert.equal(Buffer.from(p.message("ST", p.commands.tunerBypass(true))).toString(), "STZUNATU0");
  assert.equal(Buffer.from(p.message("ST", p.commands.tunerBypass(false))).toString(), "STZUNATU1");
  // Standby is the attenuator's fifth step; operate is a step; the details query.
  assert.equal(Buffer.from(p.message("ST", p.commands.standby)).toString(), "STZUNAAT4");
  assert.equal(Buffer.from(p.message("ST", p.commands.attenuator(2))).toString(), "STZUNAAT2");
  assert.equal(Buffer.from(p.message("ST", p.commands.details)).toString(), "STZUNAEX");
  // 1234567890.123456 s: seconds and microseconds big-endian, then the event; the microseconds
  // rounded, not cut by the binary fraction.
  assert.equal(hex(p.cwEvent(1234567890123.456, "T")), hex(Buffer.from("CW")) + "499602d2" + "0001e240" + "54");
  assert.equal(hex(p.cwEvent(1234567890.123, "R")), hex(Buffer.from("CW")) + "0012d687" + "000d950b" + "52");
  const cf = p.audioConfig({ bitrate: 30000, micOpus: true, captureUs: 10000, playUs: 5000, bufferChunks: 20 });
  assert.equal(cf.length, 2 + 22);
  assert.equal(hex(cf.subarray(2)), "0000" + "00007530" + "00000001" + "00002710" + "00001388" + "00000014");
  const echo = p.audioConfigEcho(cf.subarray(2, 20));
  assert.deepEqual({ ...echo }, { bitrate: 30000, micOpus: true, captureUs: 10000, playUs: 5000 });
  // A heartbeat's 8 bytes come back after the server's 8: the round trip from the page's clock.
  const hb = p.heartbeat(1000.5);
  const answer = new Uint8Array(16);
  answer.set(hb.subarray(2), 8);
  assert.equal(p.heartbeatAnswer(answer, 1012.75).rttMs, 12.25);
  assert.equal(p.splitMessage(new Uint8Array([0x53]).buffer), null);
}

spectra();
status();
parameters();
details();
pageMessages();
console.log("client protocol: spectra joined mid-way, with a lost piece and filler; status fields and error titles; VFO parameters; the details; the page's messages");
