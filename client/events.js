// The event log: errors raised and cleared, band, antenna and standby changes, tunings and their
// results, and the link's losses, each with its time. Found by comparing each status (and
// error list) with the one before; kept while the page is open, across reconnects.
"use strict";

(() => {
const kept = 300;
// The tuning's own errors: a tuning that raised one of them failed.
const tuningErrors = new Set([12, 13, 14, 18, 27]);

function clock(ms) {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map(n => String(n).padStart(2, "0")).join(":");
}

function errorName(e) {
  return (e.title + " " + e.detail).trim();
}

class EventLog {
  // added(entry): called for every new entry { at, kind, text }.
  constructor(added) {
    this.entries = [];
    this.added = added || (() => {});
    this.last = null;        // the status compared with
    this.errors = null;      // code -> error, the list compared with
    this.tuning = null;      // { at, swr, failed } while a tuning runs
  }

  add(kind, text, at = Date.now()) {
    const entry = { at, kind, text, time: clock(at) };
    this.entries.push(entry);
    if (this.entries.length > kept) this.entries.shift();
    this.added(entry);
  }

  status(s, at = Date.now()) {
    const p = this.last;
    this.last = s;
    if (s.tuning) {
      if (!this.tuning) {
        this.tuning = { at, swr: null, failed: null };
        this.add("tune", "Tuning started on " + (s.band === "----" ? "no band" : s.band) + ", antenna " + s.antenna, at);
      }
      if (s.swr !== null && s.swr >= 1) this.tuning.swr = s.swr;
    } else if (this.tuning) {
      const t = this.tuning;
      this.tuning = null;
      const seconds = ((at - t.at) / 1000).toFixed(1);
      this.add(t.failed ? "bad" : "tune", t.failed ? "Tuning failed after " + seconds + " s: " + t.failed
                                                    : "Tuning done in " + seconds + " s" + (t.swr ? ", SWR " + t.swr.toFixed(2) : ""), at);
    }
    if (!p) return;
    if (p.band !== s.band) this.add("band", "Band " + (p.band === "----" ? "none" : p.band) + " → " +
                                    (s.band === "----" ? "none (out of band)" : s.band), at);
    if (p.antenna !== s.antenna) this.add("antenna", "Antenna " + p.antenna + " → " + s.antenna, at);
    if (p.standby !== s.standby) this.add("op", s.standby ? "Standby" : "Operate", at);
  }

  // The listed errors now (a list of { code, title, detail, alarm }).
  errorList(list, at = Date.now()) {
    const now = new Map(list.map(e => [e.code, e]));
    const before = this.errors;
    this.errors = now;
    if (!before) {
      for (const e of list) this.add(e.alarm ? "bad" : "warn", "Listed: " + errorName(e), at);
      return;
    }
    for (const [code, e] of now) {
      if (before.has(code)) continue;
      this.add(e.alarm ? "bad" : "warn", "Raised: " + errorName(e), at);
      if (this.tuning && tuningErrors.has(code)) this.tuning.failed = errorName(e);
    }
    for (const [code, e] of before) {
      if (!now.has(code)) this.add("good", "Cleared: " + errorName(e), at);
    }
  }

  link(text, at = Date.now()) {
    this.add("link", text, at);
  }
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { EventLog });
})();
