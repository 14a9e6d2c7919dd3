#!/usr/bin/env bash
# The browser client's app icons (client/icon-192.png, client/icon-512.png), rendered in headless
# chromium from the panel's meter picture that the build draws (pictures/img1.png): the scale of
# its left meter, cut with round corners, on the page's dark ground, inside the middle 80 % so
# that a round mask keeps it.
# Usage: scripts/client-icons.sh [BUILD_DIR]   (default: build; tests/browser's packages
# installed by scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
picture="$build/pictures/img1.png"
[ -f "$picture" ] || { echo "client-icons: no $picture; build first (scripts/build.sh)" >&2; exit 1; }
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "client-icons: no chromium (scripts/setup.sh installs it)" >&2; exit 1; }
PICTURE="$picture" CHROMIUM="$browser" NODE_PATH="$PWD/tests/browser/node_modules" node - <<'SCRIPT'
"use strict";
const fs = require("node:fs");
const { chromium } = require("playwright-core");
(async () => {
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM, headless: true, args: ["--no-sandbox"] });
  const page = await browser.newPage();
  const source = "data:image/png;base64," + fs.readFileSync(process.env.PICTURE).toString("base64");
  for (const size of [192, 512]) {
    const png = await page.evaluate(async ({ source, size }) => {
      const img = new Image();
      img.src = source;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = c.height = size;
      const g = c.getContext("2d");
      g.fillStyle = "#0b0f14";
      g.fillRect(0, 0, size, size);
      // The left meter's scale in the 800 x 480 picture, above its knob and the maker's name.
      const sx = 35, sy = 38, sw = 350, sh = 192;
      const w = size * 0.8, h = w * sh / sw, x = (size - w) / 2, y = (size - h) / 2, r = size * 0.06;
      g.save();
      g.beginPath();
      g.roundRect(x, y, w, h, r);
      g.clip();
      g.drawImage(img, sx, sy, sw, sh, x, y, w, h);
      g.restore();
      return c.toDataURL("image/png").split(",")[1];
    }, { source, size });
    fs.writeFileSync("client/icon-" + size + ".png", Buffer.from(png, "base64"));
  }
  await browser.close();
})().catch(e => { console.error("client-icons: " + e.message); process.exit(1); });
SCRIPT
ls -l client/icon-*.png
