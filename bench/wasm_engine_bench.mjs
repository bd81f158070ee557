// The WebAssembly engine (web/entrosplit.wasm) against the native one on one
// thread, on the same document-like page: threshold_gray in Node.js and in
// headless Chromium, alternating with the native engine round by round;
// medians of each and of their ratio. Needs the benchmarks built
// (-DENTROSPLIT_BENCH=ON, for engine_timing) and the page's test set-up
// (scripts/test-web.sh runs it once).
// Usage: node bench/wasm_engine_bench.mjs ENGINE_TIMING [megapixels, default 16]
//   [region sizes, default 15,51] [rounds, default 9]
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch_browser, serve, web_folder } from '../tests/web/browser.js';

const [engine_timing, megapixels = '16', sizes = '15,51', rounds = '9'] = process.argv.slice(2);
if (!engine_timing) {
  console.error('usage: node bench/wasm_engine_bench.mjs ENGINE_TIMING [megapixels] [region sizes] [rounds]');
  process.exit(2);
}
const region_sizes = sizes.split(',').map(Number);

const made = spawnSync(engine_timing, ['page', megapixels], { maxBuffer: 1 << 30 });
const header_end = made.stdout.indexOf(10);
const [width, height] = made.stdout.subarray(0, header_end).toString().split(' ').map(Number);
const gray = made.stdout.subarray(header_end + 1);

// Each side runs three times in a row, the last timed: the first runs fault
// in memory that a page re-thresholded again has already.
const runs = 3;

function native_ms(n) {
  const run = spawnSync(engine_timing, ['time', width, height, n, runs].map(String), { input: gray });
  if (run.status !== 0) {
    throw new Error(`engine_timing: ${run.stderr}`);
  }
  return Number(run.stdout.toString().trim().split('\n').pop());
}

// The engine in this JavaScript realm: what runs in Node.js and, as the
// source of a function, in the browser.
async function wasm_timer(wasm_bytes, gray, width, height, runs) {
  const { instance } = await WebAssembly.instantiate(wasm_bytes, {
    wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error(`the engine stopped (${code})`); } },
    env: { emscripten_notify_memory_growth: () => {} },
  });
  const engine = instance.exports;
  engine._initialize();
  const input = engine.malloc(gray.length);
  new Uint8Array(engine.memory.buffer, input, gray.length).set(gray);
  const bits = engine.malloc(((width + 7) >> 3) * height);
  return (n) => {
    let taken = 0;
    for (let k = 0; k < runs; k++) {
      const start = performance.now();
      if (engine.threshold_gray(input, width, height, n, 0, bits) < 0) {
        throw new Error('the engine refused');
      }
      taken = performance.now() - start;
    }
    return taken;
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Each side's milliseconds and their ratio for each region size, `wasm` an
// async function of n.
async function alternate(wasm) {
  const figures = region_sizes.map(() => ({ native: [], wasm: [], ratio: [] }));
  for (let round = 0; round < Number(rounds); round++) {
    for (const [k, n] of region_sizes.entries()) {
      const native = native_ms(n);
      const taken = await wasm(n);
      figures[k].native.push(native);
      figures[k].wasm.push(taken);
      figures[k].ratio.push(taken / native);
    }
  }
  return figures;
}

function report(where, figures) {
  for (const [k, n] of region_sizes.entries()) {
    const { native, wasm, ratio } = figures[k];
    console.log(`  ${where}, region size ${n}: wasm ${median(wasm).toFixed(1)} ms, native ${median(native).toFixed(1)} ms,` +
                ` ratio ${median(ratio).toFixed(2)}`);
  }
}

const wasm_path = join(web_folder, 'entrosplit.wasm');
const { readFileSync } = await import('node:fs');
console.log(`${width} x ${height}, one thread, median of ${rounds} rounds`);
const in_node = await wasm_timer(readFileSync(wasm_path), gray, width, height, runs);
report('Node.js', await alternate(async (n) => in_node(n)));

// The browser fetches the module and the page from a folder of their own.
const folder = mkdtempSync(join(tmpdir(), 'wasm-bench-'));
copyFileSync(wasm_path, join(folder, 'entrosplit.wasm'));
writeFileSync(join(folder, 'page.gray'), gray);
writeFileSync(join(folder, 'index.html'), '<!doctype html><title>bench</title>');
const server = await serve(folder);
const browser = await launch_browser({ width: 800, height: 600 });
try {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.evaluate(async (source, width, height, runs) => {
    const wasm_timer = new Function(`return (${source})`)();
    const [wasm_bytes, gray] = await Promise.all(['entrosplit.wasm', 'page.gray'].map(
      async (name) => new Uint8Array(await (await fetch(name)).arrayBuffer())));
    window.time_engine = await wasm_timer(wasm_bytes, gray, width, height, runs);
  }, wasm_timer.toString(), width, height, runs);
  report('Chromium', await alternate((n) => page.evaluate((n) => window.time_engine(n), n)));
} finally {
  await browser.close();
  server.http.close();
  rmSync(folder, { recursive: true });
}
