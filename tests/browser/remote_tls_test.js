// The browser client reached through a name that is not this machine (vexmor.test, mapped to the
// loopback address), as a browser on the LAN reaches the board. Over plain http the page is an
// insecure context: it says at once why the microphone and the coded audio are off and links to
// the https address of the same host and port. Over https (the board's own certificate, accepted
// by the browser's switch) it logs in over wss, decodes the receiver's Opus audio with WebCodecs
// and sends its microphone, whose tone arrives at the simulated transmitter.
//
// Run by ctest with VEXMOR_SIM_BIN (the program) and CHROMIUM (the system's browser).
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { run, waitFor, shows } = require("./harness");

const passphrase = "Avexsim";  // what vexmor-sim gives a new board root
const host = "vexmor.test";

function prepare(root) {
  fs.mkdirSync(path.join(root, "opt", "set"), { recursive: true });
  fs.writeFileSync(path.join(root, "opt", "set", "setup.txt"),
                   "LocalRemote: 1\nEnableKeyb: 0\nTcpPort: 0\nPassphrase: \n");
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

run("vexmor-tls-", prepare, ["--clock-scale", "0.5", "--remote", "0"], async (sim, root, browsers) => {
  let at = await shows(sim, "TLS certificate SHA-256 ", 0, 60000);
  const fingerprint = sim.output.slice(at).match(/^([0-9A-F:]{95})/)[1];
  at = await shows(sim, "Listening on port ", 0, 60000);
  const port = Number(sim.output.slice(at).match(/^(\d+)/)[1]);
  await shows(sim, "Remote GO!", 0, 60000);

  const micWav = path.join(root, "mic-600hz.wav");
  writeToneWav(micWav, 600, 10);
  const browser = await browsers.launch(["--host-resolver-rules=MAP " + host + " 127.0.0.1", "--ignore-certificate-errors",
                                         "--autoplay-policy=no-user-gesture-required", "--use-fake-ui-for-media-stream",
                                         "--use-fake-device-for-media-stream", "--use-file-for-fake-audio-capture=" + micWav]);
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
  const pageErrors = [];

  // Plain http through the name: the notice at once, with the https address of the same port.
  const plain = await context.newPage();
  plain.on("pageerror", e => pageErrors.push(String(e)));
  await plain.goto("http://" + host + ":" + port + "/");
  assert.equal(await plain.evaluate(() => window.isSecureContext), false);
  await waitFor(() => plain.isVisible("#secure-notice"), 5000, "the notice on the plain page");
  const httpsUrl = "https://" + host + ":" + port + "/";
  assert.equal(await plain.getAttribute("#secure-link", "href"), httpsUrl);
  assert.match(await plain.textContent("#secure-notice"), /microphone/);
  await plain.close();

  // Over https: a secure context, no notice, the WebSocket over wss to the same origin.
  const page = await context.newPage();
  page.on("pageerror", e => pageErrors.push(String(e)));
  await page.goto(httpsUrl);
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  assert.equal(await page.isVisible("#secure-notice"), false);
  await page.fill("#passphrase", passphrase);
  await page.click("#connect");
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "online", 30000,
                async () => "the link to come up: " + await page.textContent("#login-message"));
  assert.equal(await page.evaluate(() => window.vexmor.link.url), "wss://" + host + ":" + port + "/");
  at = await shows(sim, "Passphrase accepted from 127.0.0.1", 0);

  // The receiver's 1 kHz tone, Opus-coded by the controller and decoded by WebCodecs.
  const heardRx = await waitFor(async () => {
    const p = await page.evaluate(() => window.vexmor.rx.player && window.vexmor.rx.player.peak());
    return p && p.db > -60 && Math.abs(p.hz - 1000) < 12 ? p : null;
  }, 20000, async () => "the 1 kHz tone in the page's audio: " +
             JSON.stringify(await page.evaluate(() => ({ peak: window.vexmor.rx.player.peak(), stats: window.vexmor.rx.player.stats }))));
  assert.equal(await page.textContent("#rx-codec"), "Opus");

  // The microphone's 600 Hz tone, Opus-coded by the page, at the simulated transmitter.
  const played = path.join(root, "tmp", "audio_out.raw");
  sim.type("key");
  await page.check("#mic-tx");
  await waitFor(async () => /Microphone on, Opus/.test(await page.textContent("#mic-message")), 10000,
                async () => "the microphone: " + await page.textContent("#mic-message"));
  const sizeBefore = fs.existsSync(played) ? fs.statSync(played).size : 0;
  const heardTx = await waitFor(() => {
    const bytes = fs.existsSync(played) ? fs.readFileSync(played) : Buffer.alloc(0);
    const fresh = bytes.subarray(sizeBefore - (sizeBefore % 4));
    const left = [];
    for (let i = 0; i + 3 < fresh.length; i += 4) left.push(fresh.readInt16LE(i));
    if (left.filter(x => Math.abs(x) > 2000).length < 9600) return null;
    return { hz: strongestHz(left.slice(-9600), 300, 1500) };
  }, 20000, async () => "the page's microphone in the transmitter: " + await page.textContent("#mic-message"));
  assert.ok(Math.abs(heardTx.hz - 600) <= 10, "the transmitter heard " + heardTx.hz + " Hz");
  await page.uncheck("#mic-tx");
  sim.type("unkey");

  assert.deepEqual(pageErrors, []);
  return "https and wss through " + host + " with certificate " + fingerprint.slice(0, 11) + "...: receiver " +
         heardRx.hz.toFixed(0) + " Hz decoded from Opus, the microphone's " + heardTx.hz + " Hz at the transmitter; " +
         "plain http shows the notice with " + httpsUrl;
});
