// The browser client against a 120 W amplifier left in local mode: the spectrum panel says that
// the amplifier is in local mode and how to switch it on the panel, instead of its spectrum
// buttons, and the power meter's scale is the 120 W model's.
//
// Run by ctest with VEXMOR_SIM_BIN and CHROMIUM.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { run, waitFor, shows } = require("./harness");

const shots = process.env.VEXMOR_CLIENT_SHOTS || "";

function prepare(root) {
  fs.mkdirSync(path.join(root, "opt", "set"), { recursive: true });
  fs.writeFileSync(path.join(root, "opt", "set", "setup.txt"), "LocalRemote: 0\nEnableKeyb: 0\nTcpPort: 0\nPassphrase: \n");
}

run("vexmor-client-local-", prepare, ["--clock-scale", "0.5", "--remote", "0", "--model", "120"], async (sim, root, browsers) => {
  const at = await shows(sim, "Listening on port ", 0, 60000);
  const port = Number(sim.output.slice(at).match(/^(\d+)/)[1]);
  const browser = await browsers.launch();
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  const pageErrors = [];
  page.on("pageerror", e => pageErrors.push(String(e)));
  await page.goto("http://127.0.0.1:" + port + "/");
  await page.fill("#passphrase", "Avexsim");
  await page.click("#connect");
  await waitFor(async () => (await page.getAttribute("#link-state", "data-state")) === "online", 30000, "the link");
  await waitFor(async () => await page.isVisible("#local-notice"), 15000, "the local-mode notice");
  const notice = await page.textContent("#local-notice");
  assert.match(notice, /in local mode/);
  assert.match(notice, /SET[\s\S]*Use Mode[\s\S]*Remote[\s\S]*ENTER/);
  assert.equal(await page.isVisible("#spectrum-modes"), false);
  assert.equal(await page.isVisible("#spectrum"), false);
  assert.equal(await page.isVisible("#spectrum-info"), false);
  // The EEPROM read tells the model some seconds into the start; the scale follows it.
  await waitFor(async () => (await page.textContent("#meter-power .meter-scale span:last-child")) === "120", 30000,
                async () => "the 120 W scale: " + await page.textContent("#meter-power .meter-scale"));
  if (shots) {
    await waitFor(async () => (await page.textContent("#rtt")) !== "–" && Number(await page.getAttribute("#history", "data-samples")) > 3,
                  15000, "the link's figures and the history");
    await page.screenshot({ path: path.join(shots, "client-local.png") });
  }
  assert.deepEqual(pageErrors, []);
  return "remote client, local mode: the notice instead of the spectrum; the 120 W meter scale";
});
