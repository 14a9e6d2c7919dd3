// The browser client as the remote twin of the panel, in a real browser against vexmor-sim:
// standby and operate and the attenuator's steps reach the simulated amplifier's line (AB1, AB0,
// AT..) and show as the panel names them; the amplifier's alarms show every listed error with
// the panel's texts, warnings apart from alarms; the mode has its name and the power meter the
// model's scale; an SWR alarm set on the page sounds, shows until acknowledged and is armed
// again below its limit; the history and the event log keep what they saw across a lost link;
// every control is reached with the keyboard and has a name; the manifest and icons are served.
//
// Run by ctest with VEXMOR_SIM_BIN and CHROMIUM; with VEXMOR_CLIENT_SHOTS set to a directory,
// pictures of the history, an alarm and two errors are saved there.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { run, waitFor, shows } = require("./harness");

const shots = process.env.VEXMOR_CLIENT_SHOTS || "";
const passphrase = "Avexsim";

function prepare(root) {
  fs.mkdirSync(path.join(root, "opt", "set"), { recursive: true });
  fs.writeFileSync(path.join(root, "opt", "set", "setup.txt"),
                   "LocalRemote: 1\nEnableKeyb: 0\nTcpPort: 0\nPassphrase: \nAutoTuneMode: 1\n");
}

// The simulated board's status line now.
async function simStatus(sim) {
  const from = sim.output.length;
  sim.type("status");
  const at = await shows(sim, "[sim] ", from, 10000);
  await waitFor(() => sim.output.indexOf("\n", at) >= 0, 5000, "the status line");
  return sim.output.slice(at, sim.output.indexOf("\n", at));
}

async function boardErrors(sim) {
  const m = (await simStatus(sim)).match(/errors ((?:\d+ ?)+)/);
  return m ? m[1].trim().split(" ").map(Number) : [];
}

// What the page shows of the listed errors, newest first.
function shownErrors(page) {
  return page.evaluate(() => [...document.querySelectorAll("#error-list li")].map(li => ({
    code: Number(li.dataset.code), kind: li.className, text: li.querySelector("b").textContent + " " + li.lastChild.textContent })));
}

run("vexmor-client-panel-", prepare, ["--clock-scale", "0.5", "--remote", "0"], async (sim, root, browsers) => {
  let at = await shows(sim, "Listening on port ", 0, 60000);
  const port = Number(sim.output.slice(at).match(/^(\d+)/)[1]);
  await shows(sim, "Remote GO!", 0, 60000);
  const url = "http://127.0.0.1:" + port + "/";

  const browser = await browsers.launch(["--autoplay-policy=no-user-gesture-required"]);
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
  await context.grantPermissions(["notifications"], { origin: url.replace(/\/$/, "") });
  const page = await context.newPage();
  const pageErrors = [];
  const refused = [];
  page.on("pageerror", e => pageErrors.push(String(e)));
  page.on("console", m => { if (/Content Security Policy|Refused to/.test(m.text())) refused.push(m.text()); });
  await page.goto(url);

  // The app's manifest and icons, with their types, and the manifest the page links to.
  const served = await page.evaluate(async () => {
    const out = {};
    for (const name of ["manifest.webmanifest", "icon-192.png", "icon-512.png"]) {
      const r = await fetch(name);
      out[name] = { status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy") };
      if (name.endsWith(".webmanifest")) out.manifest = await r.json();
    }
    out.linked = document.querySelector('link[rel="manifest"]').href;
    return out;
  });
  assert.equal(served["manifest.webmanifest"].status, 200);
  assert.equal(served["manifest.webmanifest"].type, "application/manifest+json");
  assert.equal(served["icon-192.png"].type, "image/png");
  assert.equal(served["icon-512.png"].status, 200);
  assert.match(served["icon-192.png"].csp, /default-src 'self'/);
  assert.equal(served.linked, url + "manifest.webmanifest");
  assert.equal(served.manifest.display, "standalone");
  assert.deepEqual(served.manifest.icons.map(i => i.sizes), ["192x192", "512x512", "512x512"]);
  assert.equal(await page.evaluate(() => "serviceWorker" in navigator && navigator.serviceWorker.controller), null,
               "no service worker serves the page");

  // The login from the keyboard.
  await page.focus("#address");
  await page.keyboard.press("Tab");
  await page.keyboard.type(passphrase);
  await page.keyboard.press("Enter");
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "online", 30000, "the link");
  await waitFor(async () => (await page.textContent("#band")) !== "–", 10000, "the first status");

  // The details: the 60 W model's meter scale, remote operation, the mode by its name.
  await waitFor(() => page.evaluate(() => window.vexmor.state.details !== null), 10000, "the amplifier's details");
  assert.equal(await page.evaluate(() => window.vexmor.state.details.ratedWatts), 60);
  await waitFor(async () => (await page.textContent("#meter-power .meter-scale span:last-child")) === "60", 5000,
                async () => "the meter's scale to end at 60 W: " + await page.textContent("#meter-power .meter-scale"));
  assert.equal(await page.isVisible("#local-notice"), false);
  assert.equal(await page.isVisible("#spectrum"), true);
  await waitFor(async () => (await page.textContent("#mode")) === "LSB", 10000, "the mode's name");
  sim.type("mode 3");
  await waitFor(async () => (await page.textContent("#mode")) === "CW", 10000, "the mode CW");
  sim.type("mode 1");

  // The amplifier starts in standby: no attenuator step lit, the panel's "Att StdBy".
  sim.type("trace on");
  await waitFor(async () => (await page.textContent("#op-state")) === "STANDBY", 10000, "standby");
  assert.equal(await page.textContent("#attenuator"), "Att StdBy");
  assert.equal(await page.$$eval("#attenuators button.on", b => b.length), 0);
  assert.equal(await page.getAttribute("#op-standby", "aria-pressed"), "true");

  // Operate, with the keyboard: AB0 on the amplifier's line.
  let from = sim.output.length;
  await page.focus("#op-operate");
  await page.keyboard.press("Enter");
  await shows(sim, "amp< AB0;", from, 15000);
  await waitFor(async () => (await page.textContent("#op-state")) === "OPERATE", 10000, "operate");
  assert.equal(await page.textContent("#attenuator"), "Att 0dB");
  assert.equal(await page.textContent("#attenuators button.on"), "0 dB");
  // Each step by its decibels: 3 dB is the amplifier's AT10, 5 dB its AT11.
  for (const [att, line, text] of [["2", "amp< AT10;", "Att 3dB"], ["3", "amp< AT11;", "Att 5dB"], ["1", "amp< AT01;", "Att 2dB"]]) {
    from = sim.output.length;
    await page.click('#attenuators button[data-att="' + att + '"]');
    await shows(sim, line, from, 15000);
    await waitFor(async () => (await page.textContent("#attenuator")) === text, 10000, text);
    assert.equal(await page.getAttribute('#attenuators button[data-att="' + att + '"]', "aria-pressed"), "true");
  }
  // Standby: AB1; no step stays lit. Operate again goes back to 2 dB, as the panel's key does.
  from = sim.output.length;
  await page.click("#op-standby");
  await shows(sim, "amp< AB1;", from, 15000);
  await waitFor(async () => (await page.textContent("#attenuator")) === "Att StdBy", 10000, "Att StdBy");
  assert.equal(await page.$$eval("#attenuators button.on", b => b.length), 0);
  assert.match(await simStatus(sim), / standby /);
  from = sim.output.length;
  await page.click("#op-operate");
  await shows(sim, "amp< AB0;", from, 15000);
  await waitFor(async () => (await page.textContent("#attenuator")) === "Att 2dB", 10000, "Att 2dB after operate");
  sim.type("trace off");

  // Keyboard: every control is reached with Tab, shows where the focus is, and has a name.
  const reached = new Set();
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    const f = await page.evaluate(() => {
      const e = document.activeElement;
      return { key: e.id || (e.dataset.att !== undefined ? "att" + e.dataset.att : e.dataset.antenna ? "ant" + e.dataset.antenna : e.dataset.sp ? "sp-" + e.dataset.sp : e.tagName),
               outline: getComputedStyle(e).outlineStyle };
    });
    reached.add(f.key);
    if (f.key !== "BODY") assert.equal(f.outline, "solid", "no visible focus on " + f.key);
  }
  for (const id of ["op-standby", "op-operate", "att0", "att3", "ant2", "tuner-on", "tuner-bypass", "next-bank", "sp-wide",
                    "divide", "spectrum", "alarm-swr-on", "alarm-swr-limit", "alarm-link-on", "cat-input", "cw-key", "disconnect"]) {
    assert.ok(reached.has(id), id + " is not reached with the keyboard: " + [...reached].join(" "));
  }
  const unnamed = await page.evaluate(() => [...document.querySelectorAll("#station button, #station input, #station select, #station canvas[tabindex]")]
    .filter(e => !(e.textContent.trim() || e.getAttribute("aria-label") || e.getAttribute("aria-labelledby") || e.closest("label")))
    .map(e => e.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);

  // An SWR alarm set on the page: kept in the browser's storage.
  await page.check("#alarm-swr-on");
  await page.fill("#alarm-swr-limit", "1.3");
  await page.evaluate(() => document.getElementById("alarm-swr-limit").dispatchEvent(new Event("change")));
  await page.check("#alarm-link-on");
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("vexmor-alarms")).swr), { on: true, limit: 1.3 });
  assert.equal(await page.textContent("#alarm-swr-state"), "armed");

  // Keyed in standby with 2 W into the dipole (SWR about 1.4): the alarm sounds and shows.
  sim.type("drive 2000");
  sim.type("key");
  await waitFor(async () => /ALARM SWR 1\.\d\d above 1\.30/.test(await page.textContent("#alarm-banner")), 20000,
                async () => "the SWR alarm: " + await page.textContent("#alarm-banner") + " / " + await simStatus(sim));
  const sounded = await page.evaluate(() => window.vexmor.alarms.sounded);
  assert.ok(sounded >= 1, "no sound");
  assert.ok(await page.evaluate(() => window.vexmor.alarms.notified >= 1), "no notification");
  assert.match(await page.textContent("#alarm-swr-state"), /tripped, armed again below 1\.10/);
  if (shots) {
    await page.evaluate(() => window.scrollTo(0, 0));
    await new Promise(r => setTimeout(r, 700));   // the meters settled on the carrier
    await page.screenshot({ path: path.join(shots, "client-alarm.png") });
  }
  // Unkeyed: no SWR, the alarm is armed again but stays shown until acknowledged.
  sim.type("unkey");
  await waitFor(async () => (await page.textContent("#alarm-swr-state")) === "armed", 20000, "the alarm to be armed again");
  assert.equal(await page.isVisible("#alarm-banner"), true);
  await page.click('#alarm-banner [data-alarm="swr"] button');
  assert.equal(await page.isVisible("#alarm-banner"), false);
  // Keyed again: it sounds again.
  sim.type("key");
  await waitFor(async () => await page.isVisible("#alarm-banner"), 20000, "the alarm again");
  assert.ok(await page.evaluate(() => window.vexmor.alarms.sounded) > sounded, "no sound the second time");
  sim.type("unkey");
  await page.click('#alarm-banner [data-alarm="swr"] button');

  // A long wire straight on the output (tuner bypassed) in operate: the amplifier's SWR and
  // reflected-power alarms trip it to standby; the page lists both as the panel names them.
  sim.type("antenna 1 longwire");
  sim.type("key");
  const tripped = await waitFor(async () => { const e = await boardErrors(sim); return e.includes(1) && e.includes(15) ? e : null; },
                                30000, async () => "the amplifier's alarms: " + await simStatus(sim));
  // Operate asked while the transceiver transmits in standby: the panel's "CMD not available".
  await page.click("#op-operate");
  await waitFor(async () => (await boardErrors(sim)).includes(17), 15000, async () => "CMD not available: " + await simStatus(sim));
  let listed = [];
  let errors = null;
  await waitFor(async () => {
    listed = await boardErrors(sim);
    errors = await shownErrors(page);
    return errors.map(e => e.code).join() === [...listed].reverse().join();
  }, 15000, () => "the page to list " + listed.join(" ") + ": " + JSON.stringify(errors));
  const byCode = new Map(errors.map(e => [e.code, e]));
  assert.equal(byCode.get(1).kind, "alarm");
  assert.match(byCode.get(1).text, /^HI SWR\s+error/);
  assert.equal(byCode.get(15).kind, "alarm");
  assert.match(byCode.get(15).text, /^Error\s+(I OUT|REFL|FWD|SENS PW|FILTER TX)/);
  assert.equal(byCode.get(17).kind, "warning");
  assert.match(byCode.get(17).text, /^CMD not\s+available/);
  if (shots) {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(shots, "client-errors.png") });
  }
  sim.type("unkey");
  sim.type("antenna 1 dipole");
  // The reset clears them all; the event log saw them come and go.
  await waitFor(async () => {
    await page.click("#error-reset");
    await new Promise(r => setTimeout(r, 500));
    return !(await boardErrors(sim)).some(c => c === 1 || c === 15 || c === 17);
  }, 30000, async () => "the reset: " + await simStatus(sim));
  await waitFor(async () => !(await shownErrors(page)).some(e => e.code === 1), 10000, "the page to clear the errors");
  const log = await page.textContent("#event-log");
  for (const want of [/Raised: HI SWR error/, /Raised: CMD not available/, /Cleared: HI SWR error/, /Standby/, /Operate/])
    assert.match(log, want);

  // A band change, an antenna change and a tuning go into the event log.
  sim.type("freq 7074000");
  await waitFor(async () => /Band 20m → 40m/.test(await page.textContent("#event-log")), 15000, "the band change");
  await page.click('#antennas button[data-antenna="2"]');
  await waitFor(async () => /Antenna 1 → 2/.test(await page.textContent("#event-log")), 15000, "the antenna change");
  await page.click('#antennas button[data-antenna="1"]');
  sim.type("freq 14070000");
  await page.click("#tuner-on");
  await waitFor(async () => (await page.textContent("#tuner")) === "active", 15000, "the tuner active");
  sim.type("key");
  await waitFor(async () => / tx /.test(await simStatus(sim)), 15000, "the transceiver keyed");
  // The TUNE key, pressed again while a tuning has not begun (a key press between two status
  // passes may find the controller still busy with the frequency change).
  let pressed = 0;
  await waitFor(async () => {
    if (/Tuning started/.test(await page.textContent("#event-log"))) return true;
    if (pressed++ % 40 === 0) sim.type("press 4");
    return false;
  }, 30000, async () => "the tuning to start: " + await simStatus(sim));
  await waitFor(async () => /Tuning (done|failed)/.test(await page.textContent("#event-log")), 40000, "the tuning's result");
  sim.type("unkey");

  // The history: a sample a second, kept across a lost link, which shows as a gap. A quick
  // tuning may be over before five seconds of samples are in.
  await waitFor(async () => (await page.evaluate(() => window.vexmor.history.samples.length)) >= 5, 10000,
                "five samples in the history");
  const before = await page.evaluate(() => ({ n: window.vexmor.history.samples.length, first: window.vexmor.history.samples[0].t,
                                              maxFwd: Math.max(...window.vexmor.history.samples.map(s => s.fwd || 0)) }));
  assert.ok(before.maxFwd > 1, "the history has no carrier: " + before.maxFwd);
  await page.evaluate(() => { window.vexmor.link.ws.close(); });
  await waitFor(async () => /Link lost/.test(await page.textContent("#event-log")), 5000, "the loss in the event log");
  await waitFor(async () => /ALARM Link lost/.test(await page.textContent("#alarm-banner")), 5000, "the link alarm");
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "online", 30000, "the reconnect");
  await waitFor(async () => (await page.textContent("#alarm-link-state")) === "armed", 10000, "the link alarm armed again");
  await page.click('#alarm-banner [data-alarm="link"] button');
  // Gone for five seconds, then connected again by hand.
  await page.click("#disconnect");
  await new Promise(r => setTimeout(r, 5000));
  await page.fill("#passphrase", passphrase);
  await page.click("#connect");
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "online", 30000, "connected again");
  // A carrier with the tuner bypassed: with the tuner active the key would start a tuning, which
  // is over (and its carrier gone) within a second.
  await page.click("#tuner-bypass");
  await waitFor(async () => (await page.textContent("#tuner")) === "bypassed", 15000, "the tuner bypassed");
  sim.type("key");
  const after = await waitFor(async () => {
    const h = await page.evaluate(() => ({ n: window.vexmor.history.samples.length, first: window.vexmor.history.samples[0].t,
                                           gaps: window.vexmor.history.gaps().length, last: window.vexmor.history.samples.at(-1) }));
    return h.n >= before.n + 5 && h.gaps >= 1 && h.last.fwd > 1 ? h : null;
  }, 20000, async () => "the history to go on after the reconnect: " + JSON.stringify(await page.evaluate(() => ({
    n: window.vexmor.history.samples.length, gaps: window.vexmor.history.gaps(), last: window.vexmor.history.samples.at(-1) }))) +
    " before " + JSON.stringify(before) + " sim: " + await simStatus(sim));
  assert.equal(after.first, before.first, "the history lost its start");
  if (shots) {
    // For the picture, a minute and a half of a station at work in operate, the tuner bypassed
    // (no tuning at each carrier): carriers of several drives and pauses between them.
    sim.type("unkey");
    await page.click("#tuner-bypass");
    await waitFor(async () => (await page.textContent("#tuner")) === "bypassed", 15000, "the tuner bypassed");
    await waitFor(async () => { await page.click("#op-operate"); return / operate /.test(await simStatus(sim)); }, 15000, "operate");
    for (const [drive, seconds] of [[3000, 8], [0, 5], [5000, 10], [0, 6], [1500, 12], [0, 4], [4000, 9], [0, 8], [2500, 15], [0, 5]]) {
      sim.type(drive ? "drive " + drive : "unkey");
      if (drive) sim.type("key");
      await new Promise(r => setTimeout(r, seconds * 1000));
    }
  }
  await waitFor(async () => Number(await page.getAttribute("#history", "data-samples")) >= after.n, 5000, "the history drawn");
  if (shots) {
    for (const key of ["swr", "link"]) {
      if (await page.isVisible('#alarm-banner [data-alarm="' + key + '"] button')) await page.click('#alarm-banner [data-alarm="' + key + '"] button');
    }
    await page.evaluate(() => document.querySelector(".history").scrollIntoView());
    await new Promise(r => setTimeout(r, 1200));
    await page.screenshot({ path: path.join(shots, "client-history.png") });
  }
  sim.type("unkey");

  // The alarm settings outlive the page (which connects again with the passphrase of its session).
  await page.reload();
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "online", 30000, "online after the reload");
  assert.equal(await page.isChecked("#alarm-swr-on"), true);
  assert.equal(await page.inputValue("#alarm-swr-limit"), "1.3");

  assert.deepEqual(pageErrors, []);
  assert.deepEqual(refused, []);
  return "remote client as the panel's twin: AB0/AB1 and AT10/AT11/AT01 reached the amplifier; errors " +
         tripped.join(" ") + " and 17 shown with the panel's texts; SWR alarm sounded twice, armed again in between; " +
         "history of " + after.n + " samples kept over " + after.gaps + " gap(s); manifest and icons served";
});
