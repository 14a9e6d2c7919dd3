// What the browser tests share: the programs they are given (VEXMOR_SIM_BIN, CHROMIUM),
// vexmor-sim on a board root of its own with everything it writes kept, waiting for a condition
// or for a text in the program's output, and the end of a test: the browser closed, the program
// ended, the root removed, and a check that the program ran throughout with no sanitizer report.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.error("FAILED: playwright-core is not installed: scripts/setup.sh installs it (npm ci in tests/browser)");
  process.exit(1);
}

const simBin = process.env.VEXMOR_SIM_BIN;
const browserBin = process.env.CHROMIUM;
assert.ok(simBin && fs.existsSync(simBin), "VEXMOR_SIM_BIN names no program: " + simBin);
assert.ok(browserBin && fs.existsSync(browserBin), "CHROMIUM names no browser: " + browserBin);

// vexmor-sim on the board root with the arguments after it, its console on a pipe.
function startSim(root, args) {
  // The status line once a board second, as the tests read it.
  const sim = spawn(simBin, ["--root", root, "--status-every", "1", ...args], { stdio: ["pipe", "pipe", "pipe"] });
  sim.output = "";
  sim.stdout.on("data", d => { sim.output += d; });
  sim.stderr.on("data", d => { sim.output += d; });
  sim.type = line => sim.stdin.write(line + "\n");
  return sim;
}

// Headless chromium with the given switches besides the sandbox's.
function launch(args = []) {
  return chromium.launch({ executablePath: browserBin, headless: true, args: ["--no-sandbox", ...args] });
}

// Waits until test() holds, looking every 50 ms, for at most ms; returns its value. what says
// what was awaited; a function is asked only when the wait has failed.
async function waitFor(test, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + (typeof what === "function" ? await what() : what));
    await new Promise(r => setTimeout(r, 50));
  }
}

// Waits for a text in the program's output after position from; returns the position after it.
async function shows(sim, text, from, ms = 30000) {
  const at = await waitFor(() => { const i = sim.output.indexOf(text, from); return i >= 0 ? i + 1 : 0; }, ms,
                           () => JSON.stringify(text) + "\n--- output:\n" + sim.output.slice(-3000));
  return at - 1 + text.length;
}

// Holds the mouse button down on the middle of the element for ms, as a person holds a key.
async function holdWithMouse(page, selector, ms) {
  const element = await page.$(selector);
  await element.scrollIntoViewIfNeeded();
  const box = await element.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await new Promise(r => setTimeout(r, ms));
  await page.mouse.up();
}

// Runs one browser test: a fresh board root named after prefix, prepared by prepare(root), the
// program started there with simArgs, then body(sim, root, browsers), where browsers.launch(args)
// opens a browser that is closed at the end. body returns a line that tells what it saw, printed
// once the checks after it have passed too. The process exits 0 when all went well, else 1 with
// the failure shown.
function run(prefix, prepare, simArgs, body) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  prepare(root);
  const sim = startSim(root, simArgs);
  const opened = [];
  const browsers = { launch: async args => { const b = await launch(args); opened.push(b); return b; } };
  const cleanUp = () => {
    if (sim.exitCode === null) sim.kill("SIGKILL");
    fs.rmSync(root, { recursive: true, force: true });
  };
  process.on("exit", cleanUp);
  const test = async () => {
    try {
      const seen = await body(sim, root, browsers);
      assert.equal(sim.exitCode, null, "vexmor-sim ended during the test");
      // A sanitizer's report, shown from its start rather than buried in the whole output.
      const report = sim.output.search(/WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:/);
      assert.ok(report < 0, "a sanitizer report in vexmor-sim's output:\n" + sim.output.slice(report, report + 6000));
      console.log(seen);
    } finally {
      for (const b of opened) await b.close();
      cleanUp();
    }
  };
  test().then(
    () => process.exit(0),
    e => {
      console.error("FAILED: " + (e && e.stack ? e.stack : e));
      process.exit(1);
    });
}

module.exports = { run, waitFor, shows, holdWithMouse };
