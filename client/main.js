// The page: login, the amplifier's status and meters, its controls, the transceiver with its
// spectrum, the CAT console, CW keying and audio, and the history, alarms and event log built
// from the status. What arrives is kept as the latest value and drawn once per animation frame,
// so that a page that falls behind drops old status and spectra instead of queueing them.
"use strict";

(() => {
const { attenuatorText, audioConfig, audioConfigEcho, commands, cwEvent, errorsFromStatus, message, modeName,
        parseDetails, parseParameters, parseStatus, SpectrumAssembler, Transceiver } = window.vexmorClient.protocol;
const { Alarms, alarmKinds, beep, EventLog, History, Link, SpectrumView, secure } = window.vexmorClient;
const { MicrophoneAudio, opusDecoding, opusEncoding, ReceiverAudio, sampleRate } = window.vexmorClient.audio;

const $ = id => document.getElementById(id);
const latin1 = new TextDecoder("latin1");

const state = {
  status: null, statusDirty: false,
  transceiver: new Transceiver(), radioDirty: false,
  spectrum: null, spectrumDirty: false, spectrumAt: 0,
  powerScale: 100, powerPeak: { value: 0, at: 0 }, swrPeak: { value: 1, at: 0 },
  pending: new Map(),     // control button -> time sent, until the status shows the change
  audioReady: false,
  // The controller's "EX" details (rated power, local or remote mode, every error), when it
  // gives them; a controller that does not is shown from the status alone.
  details: null, detailsAt: -Infinity, detailsDirty: false, detailsAsked: -Infinity,
  errorByte: undefined,
  errors: [], errorsSeen: false, onlineAt: 0,
  wasOnline: false,
};

// A controller that answered the details query within this long is shown from its details.
const detailsFreshMs = 3500;
const detailsEveryMs = 1000;

function detailsCurrent() {
  return state.details !== null && performance.now() - state.detailsAt < detailsFreshMs;
}

// ---- history, events, alarms ---------------------------------------------------------------

const history = new History();

const events = new EventLog(entry => {
  const li = document.createElement("li");
  li.className = "ev-" + entry.kind;
  const time = document.createElement("time");
  time.dateTime = new Date(entry.at).toISOString();
  time.textContent = entry.time;
  li.append(time, " ", entry.text);
  const log = $("event-log");
  log.insertBefore(li, log.firstChild);
  while (log.childNodes.length > 300) log.removeChild(log.lastChild);
});

function notify(text) {
  if (!("Notification" in window) || Notification.permission !== "granted") return;
  try {
    new Notification(text, { tag: "vexmor-alarm" });
    alarms.notified = (alarms.notified || 0) + 1;
  } catch (e) {
    // Some browsers give notifications to service workers only; the page shows the alarm anyway.
  }
}

const alarms = new Alarms(localStorage, { sound: () => beep(audioContext), notify, changed: () => drawAlarms() });

function drawAlarms() {
  const banner = $("alarm-banner");
  banner.textContent = "";
  for (const [key, a] of alarms.shown) {
    const row = document.createElement("div");
    row.className = "alarm-shown";
    row.dataset.alarm = key;
    const text = document.createElement("span");
    text.textContent = "ALARM " + a.text + " (" + new Date(a.at).toLocaleTimeString() + (a.count > 1 ? ", " + a.count + " times" : "") + ")";
    const ack = document.createElement("button");
    ack.className = "small";
    ack.textContent = "Acknowledge";
    ack.setAttribute("aria-label", "Acknowledge the " + alarmKinds[key].name + " alarm");
    ack.addEventListener("click", () => alarms.acknowledge(key));
    row.append(text, ack);
    banner.appendChild(row);
  }
  banner.hidden = alarms.shown.size === 0;
  for (const key of Object.keys(alarmKinds)) {
    $("alarm-" + key + "-state").textContent = alarms.stateText(key);
    $("alarm-" + key + "-state").dataset.armed = String(alarms.armed[key]);
  }
}

for (const key of Object.keys(alarmKinds)) {
  const on = $("alarm-" + key + "-on");
  const limit = $("alarm-" + key + "-limit");
  on.checked = alarms.settings[key].on;
  if (limit) limit.value = String(alarms.settings[key].limit);
  const apply = () => alarms.set(key, on.checked, limit ? Number(limit.value) : null);
  on.addEventListener("change", () => {
    apply();
    // Asked for inside the operator's click, as browsers want it.
    if (on.checked && "Notification" in window && Notification.permission === "default") {
      Notification.requestPermission().then(p => { $("alarm-note").textContent = p === "granted" ? "" : "Browser notifications are off; the page shows and sounds the alarms."; });
    }
  });
  if (limit) limit.addEventListener("change", apply);
}
drawAlarms();

// ---- link --------------------------------------------------------------------------------

const link = new Link({
  onState: (s, text) => showLinkState(s, text),
  onOnline: () => online(),
  onMessage: (type, body) => received(type, body),
  onStats: stats => {
    const rtt = stats.rttMs === null ? "–" : stats.rttMs.toFixed(1) + " ms";
    $("rtt").textContent = $("link-rtt").textContent = rtt;
    $("fps").textContent = $("link-rate").textContent = stats.messagesPerSecond.toFixed(0);
    $("status-rate").textContent = $("link-status-rate").textContent = stats.statusPerSecond.toFixed(1);
    $("link-reconnects").textContent = String(stats.reconnects);
    $("link-spectra").textContent = String(view.count);
  },
});

function send(type, body) {
  return link.send(message(type, body));
}

function showLinkState(s, text) {
  if (state.wasOnline && s !== "online") {
    state.wasOnline = false;
    // The operator's own disconnect is no loss.
    const lost = /^Link lost/.test(text) ? text : "Link lost: " + text;
    if (s === "offline") events.link(text);
    else {
      events.link(lost);
      alarms.linkLost(lost.replace(/^Link lost: /, ""), Date.now());
    }
  }
  const pill = $("link-state");
  pill.dataset.state = s;
  pill.textContent = s;
  pill.title = text;
  $("link-text").textContent = text;
  $("link-address").textContent = link.url ? link.url.replace(/^wss?:\/\//, "").replace(/\/$/, "") : "–";
  $("disconnect").hidden = s === "offline" || s === "refused" || s === "error";
  if (s === "refused" || s === "error") {
    sessionStorage.removeItem("vexmor-passphrase");
    $("station").hidden = true;
    $("login").hidden = false;
    const m = $("login-message");
    m.textContent = text;
    m.className = "message bad";
    clearData();
  } else if (s === "offline") {
    $("station").hidden = true;
    $("login").hidden = false;
    $("login-message").textContent = text;
    $("login-message").className = "message";
    clearData();
  } else if (s === "connecting" || s === "authorising") {
    $("login-message").textContent = text;
    $("login-message").className = "message";
  }
}

// What the page shows of the station goes when the link does; the history and the events stay.
function clearData() {
  state.status = null;
  state.spectrum = null;
  state.details = null;
  state.detailsAt = -Infinity;
  state.errorByte = undefined;
  state.transceiver = new Transceiver();
  for (const id of ["power-value", "swr-value", "input", "temperature", "supply", "current", "band", "bank", "tuner",
                    "versions", "frequency", "mode"]) $(id).textContent = "–";
  $("meter-power").dataset.value = "";
  $("meter-swr").dataset.value = "";
}

function serverUrl(address) {
  let a = address.trim();
  if (/^wss?:\/\//.test(a)) return a;
  if (/^https?:\/\//.test(a)) return a.replace(/^http/, "ws");
  return secure.socketScheme() + a.replace(/\/.*$/, "") + "/";
}

$("login-form").addEventListener("submit", event => {
  event.preventDefault();
  const passphrase = $("passphrase").value;
  const address = $("address").value || location.host;
  if (!address) {
    $("login-message").textContent = "Give the controller's address (host:port).";
    $("login-message").className = "message bad";
    return;
  }
  sessionStorage.setItem("vexmor-passphrase", passphrase);
  sessionStorage.setItem("vexmor-address", address);
  startAudio();   // inside the click: the browser lets audio start
  link.connect(serverUrl(address), passphrase);
});

$("disconnect").addEventListener("click", () => {
  sessionStorage.removeItem("vexmor-passphrase");
  link.disconnect("Disconnected by the operator");
});

async function online() {
  $("login").hidden = true;
  $("station").hidden = false;
  state.wasOnline = true;
  historyDrawn = -Infinity;   // drawn at once on the page that has just appeared
  state.onlineAt = performance.now();
  events.link("Connected to " + link.url.replace(/^wss?:\/\//, "").replace(/\/$/, ""));
  alarms.linkBack();
  askDetails();
  await audioReady;
  const bufferChunks = mic.opus ? 10 : 20;
  link.send(audioConfig({ bitrate: rx.decodesOpus ? 30000 : 0, micOpus: mic.opus, captureUs: 10000,
                          playUs: mic.opus ? 10000 : 5000, bufferChunks }));
}

// ---- messages ----------------------------------------------------------------------------

const assembler = new SpectrumAssembler();

function received(type, body) {
  switch (type) {
    case "ST": {
      const s = parseStatus(body);
      if (s) {
        state.status = s;
        state.statusDirty = true;
        statusArrived(s);
      }
      break;
    }
    case "EX": {
      const d = parseDetails(body);
      if (d) {
        state.details = d;
        state.detailsAt = performance.now();
        state.detailsDirty = true;
        setErrors(d.errors);
      }
      break;
    }
    case "PA": {
      const p = parseParameters(body);
      if (p) {
        state.transceiver.update(p);
        state.radioDirty = true;
      }
      break;
    }
    case "SP": {
      const s = assembler.add(body);
      if (s) {
        state.spectrum = s;
        state.spectrumDirty = true;
        state.spectrumAt = performance.now();
      }
      break;
    }
    case "CA":
      catLine("in", latin1.decode(body));
      break;
    case "SO":
      if (rx.player && rx.configured) rx.player.chunk(body.slice());
      break;
    case "CF": {
      const c = audioConfigEcho(body);
      if (c && rx.player) {
        rx.player.useOpus(c.bitrate !== 0 && rx.decodesOpus);
        rx.configured = c.bitrate === 0 || rx.decodesOpus;
      }
      break;
    }
  }
}

// Every status goes into the history, the alarms and the events as it comes, whether or not the
// page gets to draw it.
function statusArrived(s) {
  const now = Date.now();
  history.add(s, now);
  alarms.check(s, now);
  events.status(s, now);
  // A new last error or a change of standby: the details are asked for at once.
  if (s.error !== state.errorByte) {
    state.errorByte = s.error;
    askDetails();
  }
  // A controller that has not answered the query since the link came up does not know it.
  if (!detailsCurrent() && performance.now() - state.onlineAt > detailsFreshMs) setErrors(errorsFromStatus(s.error));
}

function askDetails() {
  if (send("ST", commands.details)) state.detailsAsked = performance.now();
}
// Once a second; a controller that has never answered is asked now and then only, as its log
// notes every command it does not know.
setInterval(() => {
  const now = performance.now();
  const unanswered = state.detailsAt < state.onlineAt && now - state.onlineAt > 10000;
  if (link.online && (!unanswered || now - state.detailsAsked > 30000)) askDetails();
}, detailsEveryMs);

function setErrors(list) {
  const key = l => l.map(e => e.code + e.title + "\t" + e.detail + e.alarm).join("\n");
  // The first list the page sees goes into the event log as it is, the later ones as changes.
  if (key(list) === key(state.errors) && state.errorsSeen) return;
  state.errorsSeen = true;
  state.errors = list;
  events.errorList(list);
  drawErrors();
}

function drawErrors() {
  const ul = $("error-list");
  ul.textContent = "";
  // Newest first, as the panel's boxes run from the left.
  for (const e of [...state.errors].reverse()) {
    const li = document.createElement("li");
    li.className = e.alarm ? "alarm" : "warning";
    li.dataset.code = String(e.code);
    const kind = document.createElement("span");
    kind.className = "visually-hidden";
    kind.textContent = e.alarm ? "Alarm: " : "Warning: ";
    const title = document.createElement("b");
    title.textContent = e.title;
    const detail = document.createElement("span");
    detail.textContent = e.detail;
    li.append(kind, title, " ", detail);
    ul.appendChild(li);
  }
  $("error").hidden = state.errors.length === 0;
}

// ---- drawing -----------------------------------------------------------------------------

const powerScales = [10, 25, 50, 100, 200, 500, 1000, 1500, 2000];
const swrScale = { lo: 1, hi: 5, step: 0.5 };

function scaleMarks(el, lo, hi, step, label) {
  const key = lo + ":" + hi;
  if (el.dataset.scale === key) return;
  el.dataset.scale = key;
  el.innerHTML = "";
  for (let v = lo, i = 0; v <= hi + 1e-9; v += step, i++) {
    if (i % 2) continue;
    const s = document.createElement("span");
    s.style.left = ((v - lo) / (hi - lo) * 100) + "%";
    s.textContent = label(v);
    el.appendChild(s);
  }
}

function meter(el, value, lo, hi, step, peak) {
  const frac = v => Math.max(0, Math.min(1, (v - lo) / (hi - lo))) * 100 + "%";
  el.querySelector(".meter-fill").style.width = frac(value);
  el.querySelector(".meter-peak").style.left = frac(peak);
  el.dataset.value = String(value);
  el.dataset.step = String(step);
  el.dataset.peak = String(peak);
}

// Peak hold: the highest value stays 1.5 s, then falls back towards the value with a time
// constant of 0.4 s, however often the page gets to draw.
function hold(peak, value, now) {
  if (value >= peak.value) {
    peak.value = value;
    peak.at = now;
  } else if (now - peak.at > 1500) {
    const since = now - Math.max(peak.at + 1500, peak.last || 0);
    peak.value = value + (peak.value - value) * Math.exp(-since / 400);
  }
  peak.last = now;
  return peak.value;
}

function setOn(buttons, test) {
  for (const b of buttons) {
    const on = test(b);
    b.classList.toggle("on", on);
    b.setAttribute("aria-pressed", on ? "true" : "false");
    if (state.pending.has(b) && (on || performance.now() - state.pending.get(b) > 3000)) {
      state.pending.delete(b);
      b.classList.remove("pending");
    }
  }
}

function drawStatus(now) {
  const s = state.status;
  const power = s.forward ?? 0;
  // Without a carrier the amplifier measures no SWR (0): the meter rests at 1.
  const swr = s.swr !== null && s.swr >= 1 ? s.swr : 1;
  const pPeak = hold(state.powerPeak, power, now);
  const sPeak = hold(state.swrPeak, swr, now);
  // The amplifier's full scale (60 W or 120 W) as its panel meter has it; a controller that does
  // not tell the model gets a scale that follows the peak.
  const rated = detailsCurrent() ? state.details.ratedWatts : 0;
  state.powerScale = rated > 0 ? rated
                   : powerScales.find(v => v >= Math.max(pPeak, 10)) || powerScales[powerScales.length - 1];
  const pStep = state.powerScale / (state.powerScale % 12 === 0 ? 12 : 10);
  scaleMarks($("meter-power").querySelector(".meter-scale"), 0, state.powerScale, pStep, v => String(Math.round(v)));
  scaleMarks($("meter-swr").querySelector(".meter-scale"), swrScale.lo, swrScale.hi, swrScale.step / 2 * 2,
             v => v.toFixed(0) === String(v) ? String(v) : v.toFixed(1));
  meter($("meter-power"), power, 0, state.powerScale, pStep, pPeak);
  meter($("meter-swr"), swr, swrScale.lo, swrScale.hi, swrScale.step, sPeak);
  $("power-value").textContent = power.toFixed(1);
  $("power-peak").textContent = pPeak.toFixed(1);
  $("swr-value").textContent = s.swr !== null && s.swr >= 1 ? swr.toFixed(2) : "–";
  $("swr-peak").textContent = sPeak.toFixed(2);
  $("input").textContent = s.input === null ? "–" : s.input.toFixed(2);
  $("temperature").textContent = s.temperature === null ? "–" : s.temperature.toFixed(1);
  $("supply").textContent = s.supply === null ? "–" : s.supply.toFixed(1);
  $("current").textContent = s.current === null ? "–" : s.current.toFixed(1);
  $("band").textContent = s.band === "----" ? "out of band" : s.band;
  $("bank").textContent = Number.isFinite(s.bank) ? String(s.bank) : "–";
  $("tuner").textContent = s.tuning ? "tuning…" : s.tuner;
  $("tuner").className = s.tuning ? "warn" : "";
  $("versions").textContent = s.versions || "–";
  const op = $("op-state");
  op.textContent = s.standby ? "STANDBY" : "OPERATE";
  op.className = "badge " + (s.standby ? "standby" : "operate");
  const tx = $("tx-state");
  const transmitting = power > 0.5;
  tx.textContent = s.tuning ? "TUNING" : transmitting ? "TX" : "RX";
  tx.className = "badge" + (transmitting || s.tuning ? " tx" : "");
  $("attenuator").textContent = attenuatorText(s.attenuator, s.standby);
  setOn(document.querySelectorAll("#antennas button"), b => Number(b.dataset.antenna) === s.antenna);
  // In standby no step is in use: none is lit.
  setOn(document.querySelectorAll("#attenuators button"), b => !s.standby && Number(b.dataset.att) === s.attenuator);
  setOn([$("op-standby")], () => s.standby);
  setOn([$("op-operate")], () => !s.standby);
  setOn([$("tuner-bypass")], () => s.tuner === "bypassed");
  setOn([$("tuner-on")], () => s.tuner === "active");
  $("station").dataset.antenna = String(s.antenna);
}

function drawRadio() {
  const t = state.transceiver;
  const f = t.freq;
  $("frequency").textContent = f === null ? "–" : (f / 1e6).toFixed(6).replace(/(\.\d{3})/, "$1 ");
  $("frequency").dataset.hz = f === null ? "" : String(f);
  const m = t.mode;
  $("mode").textContent = m === null ? "–" : modeName(m);
  $("mode").title = m === null ? "" : "mode code " + m;
  const tx = $("radio-tx");
  tx.textContent = t.tx ? "TX" : "RX";
  tx.className = "badge" + (t.tx ? " tx" : "");
}

const view = new SpectrumView($("spectrum"), $("waterfall"));

function drawSpectrum() {
  const s = state.spectrum;
  const hzPerPoint = s.length > 1000 ? 93.75 : 187.5;
  const centre = state.transceiver.freq;
  view.draw(s, centre, hzPerPoint);
  const half = s.length / 2 * hzPerPoint;
  const khz = hz => (hz / 1000).toFixed(1) + " kHz";
  $("axis-left").textContent = centre ? khz(centre - half) : "−" + (half / 1000).toFixed(0) + " kHz";
  $("axis-centre").textContent = centre ? khz(centre) : "centre";
  $("axis-right").textContent = centre ? khz(centre + half) : "+" + (half / 1000).toFixed(0) + " kHz";
  $("spectrum-info").textContent = s.length + " points";
}

// In local mode the controller passes no spectrum, audio or CAT on: the panel says so instead.
function drawDetails() {
  const local = detailsCurrent() && !state.details.remote;
  $("local-notice").hidden = !local;
  $("local-failed").hidden = !(local && state.details.remoteFailed);
  $("spectrum-area").hidden = local;
}

let historyDrawn = 0;

function frame(now) {
  if (state.detailsDirty || (state.details && !detailsCurrent())) {
    state.detailsDirty = false;
    drawDetails();
    if (state.details && !detailsCurrent()) state.details = null;
  }
  // The history moves on with time even without status: once a second is enough.
  if (now - historyDrawn > 1000 && !$("station").hidden) {
    historyDrawn = now;
    history.draw($("history"), Date.now(), state.details ? state.details.ratedWatts : 0);
  }
  if (state.statusDirty && state.status) {
    state.statusDirty = false;
    drawStatus(performance.now());
  }
  if (state.radioDirty) {
    state.radioDirty = false;
    drawRadio();
  }
  if (state.spectrumDirty && state.spectrum) {
    state.spectrumDirty = false;
    drawSpectrum();
  }
  const spectrumMode = performance.now() - state.spectrumAt > 3000 || !state.spectrum ? "off"
                       : state.spectrum.length > 1000 ? "wide" : "narrow";
  setOn(document.querySelectorAll("#spectrum-modes button"), b => b.dataset.sp === spectrumMode);
  if (rx.player) {
    const st = rx.player.stats;
    $("rx-codec").textContent = st.codec;
    $("rx-delay").textContent = st.delayMs.toFixed(0);
    $("rx-dropped").textContent = String(st.dropped);
    $("rx-underruns").textContent = String(st.underruns);
  }
  if (mic.input) $("mic-level").firstElementChild.style.width = Math.min(100, mic.input.stats.level * 100) + "%";
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);

// ---- controls ----------------------------------------------------------------------------

function command(button, text) {
  if (send("ST", text) && button) {
    state.pending.set(button, performance.now());
    button.classList.add("pending");
  }
}

for (const b of document.querySelectorAll("#antennas button"))
  b.addEventListener("click", () => command(b, commands.antenna(b.dataset.antenna)));
for (const b of document.querySelectorAll("#attenuators button"))
  b.addEventListener("click", () => command(b, commands.attenuator(b.dataset.att)));
$("tuner-bypass").addEventListener("click", e => command(e.currentTarget, commands.tunerBypass(true)));
$("tuner-on").addEventListener("click", e => command(e.currentTarget, commands.tunerBypass(false)));
$("next-bank").addEventListener("click", () => command(null, commands.nextBank));
$("error-reset").addEventListener("click", () => command(null, commands.errorReset));
$("op-standby").addEventListener("click", e => command(e.currentTarget, commands.standby));
// Operate goes back to the step last used, as the panel's key leaves standby.
$("op-operate").addEventListener("click", e => {
  if (state.status) command(e.currentTarget, commands.attenuator(state.status.attenuator));
});
for (const b of document.querySelectorAll("#spectrum-modes button")) {
  b.addEventListener("click", () => {
    const c = { off: commands.spectrumOff, narrow: commands.spectrumNarrow, wide: commands.spectrumWide }[b.dataset.sp];
    command(b, c);
  });
}
$("divide").addEventListener("change", e => command(null, commands.divide(e.target.value)));

function tuneTo(hz) {
  if (hz <= 0 || hz > 99999999999) return;
  const text = "FA" + String(hz).padStart(11, "0") + ";";
  if (send("CA", text)) catLine("out", text);
}

// With the focus on the spectrum, the arrows tune by 1 kHz (10 kHz with Shift).
$("spectrum").addEventListener("keydown", event => {
  const centre = state.transceiver.freq;
  if (!centre || (event.key !== "ArrowLeft" && event.key !== "ArrowRight")) return;
  event.preventDefault();
  const step = (event.shiftKey ? 10000 : 1000) * (event.key === "ArrowLeft" ? -1 : 1);
  tuneTo(Math.round((centre + step) / 10) * 10);
});

// A click on the spectrum tunes the transceiver there (CAT "FA", to 10 Hz).
$("spectrum").addEventListener("click", event => {
  const s = state.spectrum;
  const centre = state.transceiver.freq;
  if (!s || !centre) return;
  const box = event.currentTarget.getBoundingClientRect();
  const point = Math.floor((event.clientX - box.left) / box.width * s.length);
  const hzPerPoint = s.length > 1000 ? 93.75 : 187.5;
  tuneTo(Math.round((centre + (point - Math.floor(s.length / 2)) * hzPerPoint) / 10) * 10);
});

// ---- CAT console -------------------------------------------------------------------------

function catLine(kind, text) {
  const log = $("cat-log");
  const line = document.createElement("div");
  line.className = kind;
  line.textContent = (kind === "out" ? "> " : "< ") + text;
  log.appendChild(line);
  while (log.childNodes.length > 200) log.removeChild(log.firstChild);
  log.scrollTop = log.scrollHeight;
}

$("cat-form").addEventListener("submit", event => {
  event.preventDefault();
  const input = $("cat-input");
  let text = input.value.trim();
  if (!text) return;
  if (!text.endsWith(";")) text += ";";
  if (send("CA", text)) catLine("out", text);
  else catLine("in", "(not connected)");
  input.value = "";
});

// ---- CW ----------------------------------------------------------------------------------

let keyDown = false;
let cwCount = 0;

function key(down) {
  if (down === keyDown) return;
  keyDown = down;
  $("cw-key").classList.toggle("down", down);
  if (link.send(cwEvent(performance.timeOrigin + performance.now(), down ? "T" : "R"))) {
    $("cw-count").textContent = String(++cwCount);
  }
}

const keyButton = $("cw-key");
keyButton.addEventListener("pointerdown", e => { keyButton.setPointerCapture(e.pointerId); key(true); });
keyButton.addEventListener("pointerup", () => key(false));
keyButton.addEventListener("pointercancel", () => key(false));
keyButton.addEventListener("contextmenu", e => e.preventDefault());
// Space or Enter on the focused key keys like the mouse; their repeats send nothing more.
keyButton.addEventListener("keydown", e => {
  if (e.key !== " " && e.key !== "Enter") return;
  e.preventDefault();
  if (!e.repeat) key(true);
});
keyButton.addEventListener("keyup", e => {
  if (e.key !== " " && e.key !== "Enter") return;
  e.preventDefault();
  key(false);
});
window.addEventListener("keydown", e => {
  if (e.key === "Control" && !e.repeat) key(true);
});
window.addEventListener("keyup", e => {
  if (e.key === "Control") key(false);
});
window.addEventListener("blur", () => key(false));

// ---- audio -------------------------------------------------------------------------------

const rx = { player: null, decodesOpus: false, configured: false };
const mic = { opus: false, input: null };
let resolveAudio;
const audioReady = new Promise(r => { resolveAudio = r; });
let audioContext = null;

async function startAudio() {
  if (audioContext) {
    audioContext.resume();
    return;
  }
  audioContext = new AudioContext({ sampleRate, latencyHint: "interactive" });
  audioContext.resume();
  rx.player = new ReceiverAudio(audioContext);
  rx.player.setVolume(Number($("volume").value));
  [rx.decodesOpus, mic.opus] = await Promise.all([opusDecoding(), opusEncoding()]);
  resolveAudio();
}

$("rx-audio").addEventListener("change", e => { if (rx.player) rx.player.enabled = e.target.checked; });
$("volume").addEventListener("input", e => { if (rx.player) rx.player.setVolume(Number(e.target.value)); });
document.addEventListener("click", () => { if (audioContext && audioContext.state !== "running") audioContext.resume(); });

$("mic-tx").addEventListener("change", async e => {
  if (!e.target.checked) {
    if (mic.input) mic.input.stop();
    mic.input = null;
    $("mic-message").textContent = "";
    return;
  }
  await audioReady;
  const chunkFrames = mic.opus ? 480 : 240;
  mic.input = new MicrophoneAudio(audioContext, chunkFrames, mic.opus, bytes => send("SO", bytes));
  try {
    await mic.input.start();
    $("mic-message").textContent = "Microphone on, " + (mic.opus ? "Opus" : "PCM") + ", " +
                                   (chunkFrames / 48).toFixed(0) + " ms chunks";
  } catch (err) {
    mic.input = null;
    e.target.checked = false;
    $("mic-message").textContent = "No microphone: " + err.message;
  }
});

// ---- start -------------------------------------------------------------------------------

secure.showNotice();

const served = location.protocol === "http:" || location.protocol === "https:";
$("address").value = sessionStorage.getItem("vexmor-address") || (served ? location.host : "");
const params = new URLSearchParams(location.search);
if (params.get("address")) $("address").value = params.get("address");
const saved = sessionStorage.getItem("vexmor-passphrase");
if (saved) {
  $("passphrase").value = saved;
  startAudio();
  link.connect(serverUrl($("address").value || location.host), saved);
}

// For the tests and the curious: the page's parts.
window.vexmor = { link, state, rx, mic, view, history, alarms, events };
})();
