// Makes doc/web-page.png, the README's picture of the page with the sample
// scan, in 64 colours to keep it small. Usage: node make_screenshot.js
// (after scripts/build-wasm.sh).
import { execFileSync } from 'node:child_process';
import { launch_browser, open_picture, serve } from './browser.js';

const root = new URL('../..', import.meta.url).pathname;
const server = await serve();
const browser = await launch_browser({ width: 1400, height: 900 });
try {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.querySelector('#message').textContent === 'Open an image to begin.');
  await open_picture(page, `${root}samples/page.png`);
  await page.screenshot({ path: `${root}doc/web-page.png` });
} finally {
  await browser.close();
  server.http.close();
}
execFileSync('/usr/bin/python3', ['-c', `
import sys
from PIL import Image
picture = Image.open(sys.argv[1]).convert('RGB').quantize(colors=64, method=Image.Quantize.MEDIANCUT)
picture.save(sys.argv[1], optimize=True)
`, `${root}doc/web-page.png`]);
