// The browser client in a real browser: vexmor-sim serves the page on its remote port, headless
// chromium loads it from there and works the simulated station through it. A wrong passphrase
// is refused with a clear message and no data; the right one shows the amplifier: the meters
// follow the simulated power and SWR, the antenna buttons reach the simulated amplifier and show
// its answer, the spectrum shows the simulated transceiver's test tone where it is, the CAT
// console and the CW key reach the transceiver's CAT port, and the receiver's 1 kHz tone comes
// out of the page's Web Audio graph.
//
// Run by ctest with VEXMOR_SIM_BIN (the program) and CHROMIUM (the system's browser); with
// VEXMOR_CLIENT_SHOTS set to a directory, the page's pictures are saved there.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { run, waitFor, shows, holdWithMouse } = require("./harness");

const shots = process.env.VEXMOR_CLIENT_SHOTS || "";

const passphrase = "Avexsim";  // what vexmor-sim gives a new board root

// The board root's settings: remote operation on a port of the system's choice, no passphrase
// set (vexmor-sim gives the root its own).
function prepare(root) {
  fs.mkdirSync(path.join(root, "opt", "set"), { recursive: true });
  fs.writeFileSync(path.join(root, "opt", "set", "setup.txt"),
                   "LocalRemote: 1\nEnableKeyb: 0\nTcpPort: 0\nPassphrase: \nAutoTuneMode: 1\n");
}

// The simulated board's status line now: forward power and SWR.
async function simStatus(sim) {
  const from = sim.output.length;
  sim.type("status");
  const at = await shows(sim, "[sim] ", from, 10000);
  await waitFor(() => sim.output.indexOf("\n", at) >= 0, 5000, "the status line");
  const line = sim.output.slice(at, sim.output.indexOf("\n", at));
  const fwd = Number(line.match(/fwd ([0-9.]+) W/)[1]);
  const swrText = line.match(/SWR (\S+)/)[1];
  return { fwd, swr: Number(swrText), line };
}

// A console answer of the simulated board that ends with a line of its own.
async function consoleAnswer(sim, command, endText) {
  const from = sim.output.length;
  sim.type(command);
  const end = await shows(sim, endText, from, 10000);
  return sim.output.slice(from, end);
}

// A 16-bit mono WAV file of a steady tone, for the browser's stand-in microphone.
function writeToneWav(file, hz, seconds, rate = 48000) {
  const n = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0); b.writeUInt32LE(36 + n * 2, 4); b.write("WAVE", 8); b.write("fmt ", 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write("data", 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(10000 * Math.sin(2 * Math.PI * hz * i / rate)), 44 + i * 2);
  fs.writeFileSync(file, b);
}

// The strongest frequency between lo and hi Hz (1 Hz steps) in 16-bit samples at 48 kHz.
function strongestHz(samples, lo, hi) {
  let best = 0, bestPower = -1;
  for (let hz = lo; hz <= hi; hz++) {
    const w = 2 * Math.cos(2 * Math.PI * hz / 48000);
    let s1 = 0, s2 = 0;
    for (const x of samples) { const s0 = x + w * s1 - s2; s2 = s1; s1 = s0; }
    const power = s1 * s1 + s2 * s2 - w * s1 * s2;
    if (power > bestPower) { bestPower = power; best = hz; }
  }
  return best;
}

async function meters(page) {
  return page.evaluate(() => {
    const m = id => { const e = document.getElementById(id); return { value: Number(e.dataset.value), step: Number(e.dataset.step) }; };
    return { power: m("meter-power"), swr: m("meter-swr") };
  });
}

// The column of the spectrum canvas where the trace stands highest, and how many spectra the
// page has drawn.
async function spectrumPeak(page) {
  return page.evaluate(() => {
    const c = document.getElementById("spectrum");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let best = -1, bestTop = c.height;
    for (let x = 0; x < c.width; x++) {
      for (let y = 0; y < c.height; y++) {
        const i = (y * c.width + x) * 4;
        // The trace's colour (cyan), not the grid's nor the centre line's.
        if (d[i] < 140 && d[i + 1] > 180 && d[i + 2] > 200) {
          if (y < bestTop) { bestTop = y; best = x; }
          break;
        }
      }
    }
    return { x: best, top: bestTop, points: c.width, spectra: Number(c.dataset.spectra || 0) };
  });
}

// Half real time: the start-up passes sooner, and the controller's read time-out (12 board
// seconds) stays far above the page's heartbeat.
run("vexmor-client-", prepare, ["--clock-scale", "0.5", "--remote", "0"], async (sim, root, browsers) => {
  let at = await shows(sim, "Listening on port ", 0, 60000);
  const port = Number(sim.output.slice(at).match(/^(\d+)/)[1]);
  at = await shows(sim, "Remote GO!", 0, 60000);
  const url = "http://127.0.0.1:" + port + "/";

  const micWav = path.join(root, "mic-600hz.wav");
  writeToneWav(micWav, 600, 10);
  const browser = await browsers.launch(["--autoplay-policy=no-user-gesture-required", "--use-fake-ui-for-media-stream",
                                         "--use-fake-device-for-media-stream", "--use-file-for-fake-audio-capture=" + micWav]);
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", e => pageErrors.push(String(e)));
  await page.goto(url);
  assert.equal(await page.title(), "vexmor remote");
  assert.equal(await page.inputValue("#address"), "127.0.0.1:" + port);

  // A wrong passphrase: a clear message, the login stays, no data is shown.
  await page.fill("#passphrase", "wrong-one");
  await page.click("#connect");
  await waitFor(async () => /refused the passphrase/.test(await page.textContent("#login-message")), 20000,
                "the refusal to be shown");
  assert.equal(await page.getAttribute("#link-state", "data-state"), "refused");
  assert.equal(await page.isVisible("#station"), false);
  assert.equal(await page.isVisible("#login"), true);
  assert.equal(await page.textContent("#power-value"), "–");
  assert.equal(await page.evaluate(() => window.vexmor.state.status), null);
  at = await shows(sim, "Wrong passphrase from 127.0.0.1", at);
  if (shots) await page.screenshot({ path: path.join(shots, "client-refused.png") });

  // The right one: the station appears with the amplifier's status.
  await page.fill("#passphrase", passphrase);
  await page.click("#connect");
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "online", 30000,
                "the link to come up");
  await waitFor(async () => (await page.textContent("#band")) !== "–", 10000, "the first status");
  assert.equal(await page.isVisible("#login"), false);

  // A second page while this one holds the station: it is told at once who holds it.
  const other = await context.newPage();
  await other.goto(url);
  await other.fill("#passphrase", passphrase);
  await other.click("#connect");
  await waitFor(async () => /in use by 127\.0\.0\.1 since/.test(await other.textContent("#link-text")), 10000,
                async () => "the second page to show who holds the station: " + await other.textContent("#link-text"));
  assert.equal(await other.getAttribute("#link-state", "data-state"), "busy");
  await other.close();
  assert.equal(await page.getAttribute("#link-state", "data-state"), "online");
  assert.equal(await page.textContent("#band"), "20m");
  const first = await simStatus(sim);
  assert.equal(await page.textContent("#op-state"), / standby /.test(first.line) ? "STANDBY" : "OPERATE");
  await waitFor(async () => (await page.textContent("#rtt")) !== "–", 10000, "a heartbeat round trip");
  await waitFor(async () => /14\.070/.test(await page.textContent("#frequency")), 10000, "the transceiver's frequency");

  // Keyed with 2 W of drive: the meters show the simulated power and SWR within one step of
  // their scales.
  sim.type("drive 2000");
  sim.type("key");
  await waitFor(async () => (await meters(page)).power.value > 1, 20000, "the power meter to rise");
  await new Promise(r => setTimeout(r, 1500));
  let agreed = null;
  for (let i = 0; i < 10 && !agreed; i++) {
    const before = await meters(page);
    const s = await simStatus(sim);
    const after = await meters(page);
    const close = m => Math.abs(m.power.value - s.fwd) <= m.power.step && Math.abs(m.swr.value - s.swr) <= m.swr.step;
    if (close(before) || close(after)) agreed = { page: after, sim: s };
    else await new Promise(r => setTimeout(r, 300));
  }
  assert.ok(agreed, "the meters never agreed with the simulated amplifier: " + JSON.stringify(await meters(page)) +
            " / " + (await simStatus(sim)).line);
  assert.ok(agreed.sim.fwd > 1, "the simulated amplifier put out " + agreed.sim.fwd + " W");
  assert.equal(await page.textContent("#tx-state"), "TX");
  if (shots) await page.screenshot({ path: path.join(shots, "client-transmitting.png"), fullPage: true });
  sim.type("unkey");
  await waitFor(async () => (await meters(page)).power.value < 1, 20000, "the power meter to fall");
  // The peak hold lets go of the carrier's power a while after it has gone.
  await waitFor(async () => Number(await page.getAttribute("#meter-power", "data-peak")) < 0.5, 15000,
                async () => "the power meter's peak to fall back: " + await page.getAttribute("#meter-power", "data-peak"));

  // Antenna 2: the command reaches the simulated amplifier, and the page shows its answer.
  assert.match(await consoleAnswer(sim, "antenna", "\n"), /1\* /);
  assert.equal(await page.textContent("#antennas button.on"), "1");
  await page.click('#antennas button[data-antenna="2"]');
  await waitFor(async () => /2\* /.test(await consoleAnswer(sim, "antenna", "\n")), 15000,
                "the simulated amplifier to select output 2");
  await waitFor(async () => (await page.textContent("#antennas button.on")) === "2", 10000, "the page to show antenna 2");
  await page.click('#antennas button[data-antenna="1"]');
  await waitFor(async () => (await page.textContent("#antennas button.on")) === "1", 15000, "antenna 1 again");

  // The attenuator's steps and the next memory bank, each read back from the status.
  await page.click('#attenuators button[data-att="2"]');
  await waitFor(async () => (await page.textContent("#attenuators button.on")) === "3 dB", 15000, "attenuator step 2 (3 dB)");
  await page.click('#attenuators button[data-att="0"]');
  await waitFor(async () => (await page.textContent("#attenuators button.on")) === "0 dB", 15000, "attenuator step 0");
  const bank = Number(await page.textContent("#bank"));
  await page.click("#next-bank");
  await waitFor(async () => Number(await page.textContent("#bank")) !== bank, 15000, "the next bank");

  // The spectrum of the USB stream, 854 points of 187.5 Hz: a lone tone 3750 Hz above the
  // centre stands at point 427 + 20; moved 15 kHz below the centre, at 427 - 80.
  sim.type("usb tone off");
  sim.type("usb band off");
  sim.type("usb noise off");
  sim.type("usb tone 3750 -60.2");
  await page.click('#spectrum-modes button[data-sp="narrow"]');
  const tone = async want => {
    const first = (await spectrumPeak(page)).spectra;
    return waitFor(async () => {
      const p = await spectrumPeak(page);
      return p.spectra >= first + 3 && p.points === 854 && Math.abs(p.x - want) <= 1 ? p : null;
    }, 20000, async () => "the tone at point " + want + ": " + JSON.stringify(await spectrumPeak(page)));
  };
  await tone(447);
  // A second, stronger tone 15 kHz below the centre: the highest point moves to 427 - 80,
  // and the first tone still stands out of the empty band at its place.
  sim.type("usb tone -15000 -50");
  const second = await tone(347);
  const firstTop = await page.evaluate(() => {
    const c = document.getElementById("spectrum");
    const d = c.getContext("2d").getImageData(447, 0, 1, c.height).data;
    for (let y = 0; y < c.height; y++) if (d[y * 4] < 140 && d[y * 4 + 1] > 180 && d[y * 4 + 2] > 200) return y;
    return c.height;
  });
  assert.ok(firstTop < 160 * 0.5 && firstTop > second.top, "the first tone's trace at point 447 tops at " + firstTop);
  await waitFor(async () => (await page.getAttribute('#spectrum-modes button.on', "data-sp")) === "narrow", 5000,
                "the spectrum mode to show");

  // A click on the first tone tunes the transceiver there: 14.07 MHz + 20 points of 187.5 Hz.
  const canvasBox = await (await page.$("#spectrum")).boundingBox();
  await page.mouse.click(canvasBox.x + canvasBox.width * 447.5 / 854, canvasBox.y + canvasBox.height / 2);
  await waitFor(async () => (await page.getAttribute("#frequency", "data-hz")) === "14073750", 15000,
                async () => "the transceiver to go to 14.07375 MHz: " + await page.textContent("#frequency"));
  // The page shows the transceiver's answer; the controller's own reading follows within a status.
  await waitFor(async () => /^14\.073750 MHz/.test((await simStatus(sim)).line), 10000,
                async () => "the simulated board to follow to 14.07375 MHz: " + (await simStatus(sim)).line);
  await page.fill("#cat-input", "FA00014070000");
  await page.click("#cat-form button");
  await waitFor(async () => (await page.getAttribute("#frequency", "data-hz")) === "14070000", 15000, "14.07 MHz again");

  // The CAT console: the transceiver's answer to "FA;".
  await page.fill("#cat-input", "FA;");
  await page.click("#cat-form button");
  await waitFor(async () => /< FA00014070000;/.test(await page.textContent("#cat-log")), 15000, "the CAT answer");

  await consoleAnswer(sim, "catport keys", "keys end");  // what the start-up did
  // CW: the on-screen key held for 300 ms keys the transceiver's CAT port down and up.
  await holdWithMouse(page, "#cw-key", 300);
  assert.equal(await page.textContent("#cw-count"), "2");
  // The Ctrl key keys too; its auto-repeat sends nothing more.
  await page.keyboard.down("Control");
  await new Promise(r => setTimeout(r, 200));
  await page.keyboard.down("Control");  // a repeat
  await page.keyboard.up("Control");
  assert.equal(await page.textContent("#cw-count"), "4");
  // Each listing hands over the edges seen since the one before: they are gathered.
  let edges = "";
  await waitFor(async () => /key down C[\s\S]*key up C[\s\S]*key down C[\s\S]*key up C/.test(edges += await consoleAnswer(sim, "catport keys", "keys end")), 15000,
                () => "the CAT port to see the key go down and up:\n" +
                      sim.output.split("\n").filter(l => /CW|cw|key /.test(l)).slice(-20).join("\n"));

  // Under emulation the simulated sound card and the coding do not keep real time on a busy
  // machine: the audio checks run on the PC's build (and its sanitized builds) only.
  const emulated = !!process.env.VEXMOR_EMULATED;
  let codec = "not checked under emulation";
  let heardTx = { hz: "not checked under emulation" };
  if (!emulated) {
    // The receiver's 1 kHz tone, decoded by the page and heard by its analyser.
    await waitFor(async () => {
      const p = await page.evaluate(() => window.vexmor.rx.player && window.vexmor.rx.player.peak());
      return p && p.db > -60 && Math.abs(p.hz - 1000) < 12 ? p : null;
    }, 20000, async () => "the 1 kHz tone in the page's audio: " +
               JSON.stringify(await page.evaluate(() => ({ peak: window.vexmor.rx.player.peak(), stats: window.vexmor.rx.player.stats }))));
    codec = await page.textContent("#rx-codec");
  }
  if (shots) {
    await page.screenshot({ path: path.join(shots, "client-logged-in.png"), fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    await new Promise(r => setTimeout(r, 500));
    await page.screenshot({ path: path.join(shots, "client-phone.png"), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 1000 });
  }

  if (!emulated) {
    // Transmit audio: the page's microphone (a 600 Hz tone) comes out of the simulated
    // transmitter's microphone input while the transceiver is keyed.
    const played = path.join(root, "tmp", "audio_out.raw");
    sim.type("key");
    await page.check("#mic-tx");
    await waitFor(async () => /Microphone on/.test(await page.textContent("#mic-message")), 10000,
                  async () => "the microphone: " + await page.textContent("#mic-message"));
    const sizeBefore = fs.existsSync(played) ? fs.statSync(played).size : 0;
    heardTx = await waitFor(() => {
      const bytes = fs.existsSync(played) ? fs.readFileSync(played) : Buffer.alloc(0);
      const fresh = bytes.subarray(sizeBefore - (sizeBefore % 4));
      const left = [];
      for (let i = 0; i + 3 < fresh.length; i += 4) left.push(fresh.readInt16LE(i));
      const loud = left.filter(x => Math.abs(x) > 2000).length;
      if (loud < 9600) return null;
      const tail = left.slice(-9600);
      return { hz: strongestHz(tail, 300, 1500), peak: Math.max(...tail.map(Math.abs)) };
    }, 20000, async () => "the page's microphone in the transmitter: " + await page.textContent("#mic-message") +
               " " + JSON.stringify(await page.evaluate(() => window.vexmor.mic.input && window.vexmor.mic.input.stats)));
    // Within 10 Hz: a chunk lost or repeated on a loaded machine moves the peak of a 200 ms window
    // by a few hertz, while a wrong sample rate anywhere on the way (44.1 against 48 kHz) would
    // put it near 551 or 653 Hz.
    assert.ok(Math.abs(heardTx.hz - 600) <= 10, "the transmitter heard " + heardTx.hz + " Hz");
    await page.uncheck("#mic-tx");
    sim.type("unkey");
  }

  // Tuning, started with the panel's TUNE key while the transceiver is keyed: the page says so.
  // The tuner in and out of bypass through the page, read back from the status.
  const tunerWas = await page.textContent("#tuner");
  await page.click("#tuner-bypass");
  await waitFor(async () => (await page.textContent("#tuner")) === "bypassed", 15000, "the tuner to be bypassed");
  assert.match((await simStatus(sim)).line, /tuner bypass/);
  await page.click("#tuner-on");
  await waitFor(async () => (await page.textContent("#tuner")) === "active", 15000,
                async () => "the tuner to be active (it was " + tunerWas + "): " + (await simStatus(sim)).line);
  sim.type("key");
  sim.type("press 4");
  await waitFor(async () => (await page.textContent("#tuner")) === "tuning…", 20000,
                async () => "the page to show the tuning: " + (await simStatus(sim)).line);
  assert.equal(await page.textContent("#tx-state"), "TUNING");
  if (shots) await page.screenshot({ path: path.join(shots, "client-tuning.png"), fullPage: true });
  await waitFor(async () => (await page.textContent("#tuner")) !== "tuning…", 30000, "the tuning to end");
  sim.type("unkey");

  // An amplifier that stops answering: the page shows the error by the panel's title, as the
  // board lists it, a warning or an alarm as the panel colours it.
  sim.type("ampfault noreply 100000");
  const error = await waitFor(async () => {
    const m = (await simStatus(sim)).line.match(/errors ((?:\d+ ?)+)/);
    return m ? m[1].trim().split(" ").pop() : null;
  }, 30000, "the board to list an error");
  const shownError = () => page.evaluate(code => {
    const li = document.querySelector('#error-list li[data-code="' + code + '"]');
    return li && { title: li.querySelector("b").textContent, kind: li.className };
  }, error);
  await waitFor(shownError, 15000, "the page to show the error");
  const expected = await page.evaluate(code => window.vexmorClient.protocol.errorsFromStatus(Number(code))[0], error);
  assert.deepEqual(await shownError(), { title: expected.title, kind: expected.alarm ? "alarm" : "warning" });
  if (shots) await page.screenshot({ path: path.join(shots, "client-error.png"), fullPage: true });
  sim.type("ampfault clear");

  // The same page opened from its file and pointed at the controller's address, once the
  // served page has let the controller go (it serves one client at a time).
  await page.click("#disconnect");
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "offline", 5000, "the disconnect");
  const filePage = await context.newPage();
  filePage.on("pageerror", e => pageErrors.push(String(e)));
  await filePage.goto("file://" + path.resolve(__dirname, "..", "..", "client", "index.html"));
  assert.equal(await filePage.inputValue("#address"), "");
  await filePage.fill("#address", "127.0.0.1:" + port);
  await filePage.fill("#passphrase", passphrase);
  await filePage.click("#connect");
  await waitFor(async () => (await filePage.textContent("#band")) === "20m", 30000, "the page from its file to show the status");
  // A dropped connection: the page says so and connects again by itself.
  await filePage.evaluate(() => window.vexmor.link.ws.close());
  await waitFor(async () => /Link lost/.test(await filePage.getAttribute("#link-state", "title")), 5000, "the page to see the loss");
  await waitFor(async () => (await filePage.getAttribute("#link-state", "data-state")) === "online", 30000,
                "the page to connect again");
  await waitFor(async () => (await filePage.textContent("#link-reconnects")) === "1", 5000, "the reconnect to be counted");

  assert.deepEqual(pageErrors, []);
  return "remote client in chromium: wrong passphrase refused; meters " + agreed.page.power.value.toFixed(1) +
              " W / SWR " + agreed.page.swr.value + " against the board's " + agreed.sim.fwd + " W / " + agreed.sim.swr +
              "; antenna 2 reached the amplifier; tones at points 447 and 347 of 854; CAT and CW reached the port; " +
              "1 kHz heard (" + codec + "); the microphone's 600 Hz reached the transmitter (" + heardTx.hz + " Hz); the page from its file connected, and again after a drop";
});
