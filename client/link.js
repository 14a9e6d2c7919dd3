// The WebSocket link to the controller: the passphrase first, heartbeats all along, the round
// trip and message rates, a watchdog, and reconnecting with a growing pause when the link drops.
"use strict";

(() => {
const { heartbeat, heartbeatAnswer, splitMessage } = window.vexmorClient.protocol;

// Heartbeats keep the controller's 12 s read time-out away and measure the round trip.
const heartbeatMs = 250;
// A link that brings nothing for this long is taken for dead and opened again.
const silenceMs = 5000;
// A connection not open after this long: the controller does not answer.
const openWaitMs = 4000;
const backoffMs = [500, 1000, 2000, 4000, 8000];
// The controller's close codes for a client it does not let in: the station is in use by another
// client (try again later), and a wrong passphrase or an address that must still wait after one.
const closeInUse = 1013;
const closeRefused = 1008;

class Link {
  // handlers: onMessage(type, body), onState(state, text), onOnline(), onStats(stats)
  constructor(handlers) {
    this.h = handlers;
    this.ws = null;
    this.url = "";
    this.passphrase = "";
    this.wanted = false;      // the operator wants the link up
    this.online = false;      // the controller has sent data since the passphrase
    this.attempt = 0;
    this.timers = [];
    this.stats = { rttMs: null, messagesPerSecond: 0, statusPerSecond: 0, reconnects: 0, dropped: 0 };
    this.counts = { messages: 0, status: 0, since: performance.now() };
  }

  connect(url, passphrase) {
    this.url = url;
    this.passphrase = passphrase;
    this.wanted = true;
    this.attempt = 0;
    this.open();
  }

  disconnect(text = "Disconnected") {
    this.wanted = false;
    this.close();
    this.h.onState("offline", text);
  }

  send(bytes) {
    if (this.ws && this.ws.readyState === WebSocket.OPEN && this.online) {
      // A link that cannot keep up drops what the operator sends rather than queueing it.
      if (this.ws.bufferedAmount > 64 * 1024) {
        this.stats.dropped++;
        return false;
      }
      this.ws.send(bytes);
      return true;
    }
    return false;
  }

  clearTimers() {
    for (const t of this.timers) clearTimeout(t), clearInterval(t);
    this.timers = [];
  }

  close() {
    this.clearTimers();
    this.online = false;
    if (this.ws) {
      const ws = this.ws;
      this.ws = null;
      ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
      try { ws.close(); } catch (e) { /* already closed */ }
    }
  }

  open() {
    this.close();
    this.h.onState("connecting", "Connecting to " + this.url);
    let ws;
    try {
      ws = new WebSocket(this.url);
    } catch (e) {
      this.wanted = false;
      this.h.onState("error", "Not a usable address: " + this.url);
      return;
    }
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    let opened = false;
    let lastData = performance.now();
    this.timers.push(setTimeout(() => {
      if (!opened) this.h.onState("connecting", "Waiting for the controller at " + this.url);
    }, openWaitMs));
    ws.onopen = () => {
      opened = true;
      ws.send(this.passphrase);
      this.h.onState("authorising", "Checking the passphrase");
      this.timers.push(setInterval(() => {
        if (ws.readyState !== WebSocket.OPEN) return;
        ws.send(heartbeat(performance.now()));
        if (this.online && performance.now() - lastData > silenceMs) {
          this.h.onState("connecting", "No data for " + (silenceMs / 1000) + " s: connecting again");
          this.retry();
        }
      }, heartbeatMs));
      this.timers.push(setInterval(() => this.rates(), 1000));
    };
    ws.onmessage = event => {
      lastData = performance.now();
      const m = splitMessage(event.data);
      if (!m) return;
      if (!this.online) {
        this.online = true;
        this.attempt = 0;
        this.h.onState("online", "Connected");
        this.h.onOnline();
      }
      this.counts.messages++;
      if (m.type === "ST") this.counts.status++;
      if (m.type === "HB") {
        const a = heartbeatAnswer(m.body, performance.now());
        if (a) this.stats.rttMs = this.stats.rttMs === null ? a.rttMs : this.stats.rttMs * 0.8 + a.rttMs * 0.2;
        return;
      }
      this.h.onMessage(m.type, m.body);
    };
    ws.onclose = event => {
      const wasOnline = this.online;
      this.close();
      if (!this.wanted) return;
      if (event.code === closeInUse) {
        // Another client holds the station: the controller says who and since when.
        this.retry(event.reason || "The station is in use by another client");
        return;
      }
      if (event.code === closeRefused) {
        this.wanted = false;
        const why = event.reason && event.reason !== "Wrong passphrase" ? ": " + event.reason : "";
        this.h.onState("refused", "The controller refused the passphrase" + why + ". Check it and connect again.");
        return;
      }
      if (opened && !wasOnline) {
        // Closed right after the passphrase without a single message: refused.
        this.wanted = false;
        this.h.onState("refused", "The controller refused the passphrase. Check it and connect again.");
        return;
      }
      this.retry();
    };
  }

  retry(why) {
    this.close();
    const pause = backoffMs[Math.min(this.attempt, backoffMs.length - 1)];
    this.attempt++;
    this.stats.reconnects++;
    this.h.onState(why ? "busy" : "connecting",
                   (why || "Link lost") + ": connecting again in " + (pause / 1000).toFixed(1) + " s");
    this.timers.push(setTimeout(() => { if (this.wanted) this.open(); }, pause));
  }

  rates() {
    const now = performance.now();
    const seconds = (now - this.counts.since) / 1000;
    this.stats.messagesPerSecond = this.counts.messages / seconds;
    this.stats.statusPerSecond = this.counts.status / seconds;
    this.counts = { messages: 0, status: 0, since: now };
    this.h.onStats(this.stats);
  }
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { Link });
})();
