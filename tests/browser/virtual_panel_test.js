// The virtual front panel in a real browser: vexmor-sim serves it, headless chromium shows it.
// The LCD follows the simulated transceiver's frequency, and the page's keys reach the
// controller as presses and holds of the simulated buttons.
//
// Run by ctest with VEXMOR_SIM_BIN (the program) and CHROMIUM (the system's browser); with
// VEXMOR_PANEL_SHOT set, a screenshot of the page is saved there.
"use strict";

const assert = require("node:assert/strict");
const { run, waitFor, shows, holdWithMouse } = require("./harness");

// The board clock at a tenth of real time: the start-up's ~15 board seconds pass in 1.5 s.
const clockScale = 0.1;

// A hash of the pixels of the LCD as the page shows it, in the rectangle r, and the number of
// pictures it has shown.
async function lcd(page, r = { x: 0, y: 0, w: 800, h: 480 }) {
  return page.evaluate(r => {
    const canvas = document.getElementById("lcd");
    const d = canvas.getContext("2d").getImageData(r.x, r.y, r.w, r.h).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619) >>> 0;
    return { hash: h, pictures: Number(canvas.dataset.pictures), width: canvas.width };
  }, r);
}

// The LCD once two more pictures have been shown: what the page shows after every change made
// before this call.
async function settledLcd(page, r) {
  const now = (await lcd(page, r)).pictures;
  await waitFor(async () => (await lcd(page, r)).pictures >= now + 2, 10000, "the page's next pictures");
  return lcd(page, r);
}

run("vexmor-panel-", () => {}, ["--clock-scale", String(clockScale), "--panel", "0"], async (sim, root, browsers) => {
  let at = await shows(sim, "virtual front panel   http://127.0.0.1:", 0);
  const url = sim.output.slice(at - "http://127.0.0.1:".length).match(/^http:\/\/127\.0\.0\.1:\d+\//)[0];

  const browser = await browsers.launch();
  const page = await browser.newPage({ viewport: { width: 900, height: 660 } });
  await page.goto(url);
  await waitFor(async () => (await page.textContent("#state")) === "live", 20000, "the page to show the LCD");
  assert.equal((await lcd(page)).width, 800);
  // After the start-up the work screen stays.
  at = await shows(sim, "Timer thread started", at, 60000);
  at = await shows(sim, "[sim] 14.070000 MHz", at);

  // The transceiver goes to 7.1 MHz and back: the frequency readout at the top of the LCD
  // changes and comes back to the very same pixels, as the page shows them.
  const readout = { x: 250, y: 15, w: 300, h: 60 };
  const before = await settledLcd(page, readout);
  sim.type("freq 7100000");
  at = await shows(sim, "[sim] 7.100000 MHz 40m", at);
  await waitFor(async () => (await lcd(page, readout)).hash !== before.hash, 15000,
                "the LCD to change with the frequency");
  sim.type("freq 14070000");
  at = await shows(sim, "[sim] 14.070000 MHz 20m", at);
  await waitFor(async () => (await lcd(page, readout)).hash === before.hash, 15000,
                "the LCD to come back with the frequency");

  // SET clicked: the controller sees a press of key 5 and opens the menu list, whose soft-key
  // bar (BACK, UP, DOWN, ENTER) replaces the work screen's. BACK clicked: key 1, and the work
  // screen's bar comes back to the very same pixels.
  const bar = { x: 0, y: 420, w: 800, h: 60 };
  const workBar = await settledLcd(page, bar);
  await page.click('#keys button[data-key="5"]');
  at = await shows(sim, "key 5 press", at);
  await waitFor(async () => /key 5 pressed/.test(await page.textContent("#last")), 5000, "the page to say so");
  await waitFor(async () => (await lcd(page, bar)).hash !== workBar.hash, 15000,
                "the soft-key bar to change to the menu list's");
  await page.click('#keys button[data-key="1"]');
  at = await shows(sim, "key 1 press", at);
  await waitFor(async () => (await lcd(page, bar)).hash === workBar.hash, 15000,
                "the work screen's soft-key bar to come back");

  // SET held with the mouse for a second: a hold of key 5, as long on the board's clock.
  await holdWithMouse(page, '#keys button[data-key="5"]', 1000);
  at = await shows(sim, "virtual panel: key 5 held for", at);
  const seconds = Number(sim.output.slice(at).match(/^ ([0-9.]+) s/)[1]);
  assert.ok(seconds >= 1.0 / clockScale * 0.9 && seconds <= 1.0 / clockScale * 1.5, "held " + seconds + " s");
  at = await shows(sim, "key 5 hold", at, 30000);
  await page.click('#keys button[data-key="1"]');
  at = await shows(sim, "key 1 press", at, 30000);
  await waitFor(async () => /key 1 pressed/.test(await page.textContent("#last")), 5000, "the page to say so");
  if (process.env.VEXMOR_PANEL_SHOT) await page.screenshot({ path: process.env.VEXMOR_PANEL_SHOT });

  return "virtual panel in chromium: LCD followed 14.07 -> 7.1 -> 14.07 MHz; keys 5, 1, 5 held, 1 reached the controller; SET opened the menu's soft-key bar, BACK brought the work screen's back";
});
