// Times the browser page in headless Chromium on one image: opening it (to
// the first result shown), then each change of the settings until its
// result is shown, as the median of several rounds; and the longest task
// the page's own thread ran meanwhile, which is how long the page could not
// answer. Needs the page's test set-up (scripts/test-web.sh runs it once).
// Usage: node bench/web_page_bench.mjs IMAGE [rounds, default 5], IMAGE for
// instance an A4 page at 300 dpi (2480 x 3508) or a 50-megapixel scan.
import { launch_browser, open_picture, serve } from '../tests/web/browser.js';

const [image, rounds = '5'] = process.argv.slice(2);
if (!image) {
  console.error('usage: node bench/web_page_bench.mjs IMAGE [rounds]');
  process.exit(2);
}
const settings = [[15, false], [51, false], [3, false], [15, true], [51, true]];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const server = await serve();
const browser = await launch_browser({ width: 1400, height: 900 });
try {
  const opened = [];
  const changes = settings.map(() => []);
  let longest = 0;
  for (let round = 0; round < Number(rounds); round++) {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.querySelector('#message').textContent === 'Open an image to begin.');
    await page.evaluate(() => {
      window.longest_task = 0;
      new PerformanceObserver((list) => {
        for (const task of list.getEntries()) {
          window.longest_task = Math.max(window.longest_task, task.duration);
        }
      }).observe({ type: 'longtask' });
    });
    let start = Date.now();
    await open_picture(page, image);
    opened.push(Date.now() - start);
    for (const [k, [size, normalize]] of settings.entries()) {
      start = Date.now();
      await page.evaluate(async (size, normalize) => {
        // The page opens with the settings found on the page; these rounds
        // time a region size.
        const manual = document.querySelector('#mode-size');
        if (!manual.checked) {
          manual.checked = true;
          manual.dispatchEvent(new Event('change', { bubbles: true }));
        }
        document.querySelector('#normalize').checked = normalize;
        document.querySelector('#size').value = String(size);
        document.querySelector('#size').dispatchEvent(new Event('input'));
        while (document.querySelector('#result').getAttribute('aria-busy') !== 'false') {
          await new Promise((resolve) => setTimeout(resolve, 1));
        }
      }, size, normalize);
      changes[k].push(Date.now() - start);
    }
    longest = Math.max(longest, await page.evaluate(() => window.longest_task));
    await page.close();
  }
  const size = await (async () => {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.querySelector('#message').textContent === 'Open an image to begin.');
    await open_picture(page, image);
    return page.$eval('#original-caption', (caption) => caption.textContent.replace(/^original, /, ''));
  })();
  console.log(`${image}: ${size}, median of ${rounds} rounds`);
  console.log(`  open, to the first result shown: ${median(opened)} ms`);
  for (const [k, [region_size, normalize]] of settings.entries()) {
    console.log(`  region size ${region_size}${normalize ? ', light evened out' : ''}: ${median(changes[k])} ms`);
  }
  console.log(`  longest task on the page's thread: ${Math.round(longest)} ms`);
} finally {
  await browser.close();
  server.http.close();
}
