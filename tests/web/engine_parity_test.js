// The WebAssembly engine (web/entrosplit.wasm) against the native one: the
// same gray buffers to both, the same pair and the same bits back.
// Usage: node --test engine_parity_test.js, with ENGINE_REFERENCE naming the
// native engine_reference and the .wasm built.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const wasm_path = new URL('../../web/entrosplit.wasm', import.meta.url);
const reference = process.env.ENGINE_REFERENCE;

const { instance } = await WebAssembly.instantiate(readFileSync(wasm_path), {
  wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error(`the engine stopped (${code})`); } },
  env: { emscripten_notify_memory_growth: () => {} },
});
const engine = instance.exports;
engine._initialize();

// Copies bytes into the module's memory; the caller frees the address.
function to_module(bytes) {
  const address = engine.malloc(Math.max(bytes.length, 1));
  new Uint8Array(engine.memory.buffer, address, bytes.length).set(bytes);
  return address;
}

function from_module(address, length) {
  return new Uint8Array(engine.memory.buffer, address, length).slice();
}

function wasm_threshold(gray, width, height, region_size, tile_size) {
  const input = to_module(gray);
  const bits_length = ((width + 7) >> 3) * height;
  const bits = engine.malloc(Math.max(bits_length, 1));
  try {
    if (tile_size > 0 && !engine.normalize_gray(input, width, height, tile_size, input)) {
      return { refused: true };
    }
    const pair = engine.threshold_gray(input, width, height, region_size, tile_size > 0 ? 1 : 0, bits);
    if (pair < 0) {
      return { refused: true };
    }
    return { pair: [pair >> 8, pair & 255], bits: from_module(bits, bits_length) };
  } finally {
    engine.free(input);
    engine.free(bits);
  }
}

// The words threshold_auto_gray writes, in its order.
const found_words = ['contrast_threshold', 'noise_range', 'edge_pixels_low', 'edge_pixels_high', 'inverted',
                     'gray_threshold', 'mean_threshold'];

function wasm_auto(gray, width, height, tile_size, keep_polarity) {
  const input = to_module(gray);
  const bits_length = ((width + 7) >> 3) * height;
  const bits = engine.malloc(Math.max(bits_length, 1));
  const found = engine.malloc(4 * found_words.length);
  try {
    if (!engine.threshold_auto_gray(input, width, height, tile_size, keep_polarity ? 1 : 0, bits, found)) {
      return { refused: true };
    }
    const words = new Uint32Array(engine.memory.buffer, found, found_words.length);
    const word = (name) => words[found_words.indexOf(name)];
    return {
      found: [word('contrast_threshold'), word('noise_range'), word('edge_pixels_low') + 2 ** 32 * word('edge_pixels_high'),
              word('inverted'), word('gray_threshold'), word('mean_threshold')],
      bits: from_module(bits, bits_length),
    };
  } finally {
    engine.free(input);
    engine.free(bits);
    engine.free(found);
  }
}

function native(args, input) {
  const run = spawnSync(reference, args.map(String), { input, maxBuffer: 1 << 28 });
  assert.equal(run.status, 0, `engine_reference ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

function native_threshold(gray, width, height, region_size, tile_size) {
  const out = native(['threshold', width, height, region_size, tile_size], gray);
  const line_end = out.indexOf(10);
  const line = out.subarray(0, line_end).toString();
  if (line === 'refused') {
    return { refused: true };
  }
  return { pair: line.split(' ').map(Number), bits: new Uint8Array(out.subarray(line_end + 1)) };
}

// A fixed pseudo-random sequence (xorshift32).
function random_source(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

// A page as a scan shows one: paper lit unevenly, darker towards one corner,
// lines of dark strokes, a stain, and noise.
function scanned_page(width, height, seed) {
  const random = random_source(seed);
  const page = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const light = 225 - 90 * (x / width) * (y / height);
      const stain = Math.hypot(x - width * 0.7, y - height * 0.3) < height * 0.15 ? 40 : 0;
      const line = Math.floor(y / 14);
      const in_line = y % 14 >= 4 && y % 14 < 11;
      const stroke = in_line && (Math.floor(x / 3) * 7 + line * 13) % 11 < 4 && x > 10 && x < width - 10;
      const level = (stroke ? 0.25 * light : light - stain) + 16 * (random() - 0.5);
      page[y * width + x] = Math.max(0, Math.min(255, Math.round(level)));
    }
  }
  return page;
}

const region_sizes = [0, 1, 3, 15, 51, 257, 258, 2901];

// Width and height, and the tile size of --normalize-background at a dpi.
const pictures = [
  { width: 611, height: 427, tile_size: 50 },
  { width: 2950, height: 37, tile_size: 12 },
  { width: 7, height: 3, tile_size: 8 },
  { width: 1, height: 1, tile_size: 8 },
  { width: 0, height: 0, tile_size: 8 },
];

for (const { width, height, tile_size } of pictures) {
  const gray = scanned_page(width, height, width * 31 + height);
  for (const normalized of [false, true]) {
    test(`${width} x ${height}${normalized ? ', light evened out' : ''}: the native pair and bits`, () => {
      const tile = normalized ? tile_size : 0;
      for (const n of region_sizes) {
        const expected = native_threshold(gray, width, height, n, tile);
        const found = wasm_threshold(gray, width, height, n, tile);
        assert.equal(found.refused, expected.refused, `region size ${n}`);
        assert.deepEqual(found.pair, expected.pair, `region size ${n}`);
        assert.ok(Buffer.from(found.bits ?? []).equals(Buffer.from(expected.bits ?? [])), `bits, region size ${n}`);
      }
    });
  }
}

// --auto on the page, on its negative (light print on a dark ground), on a
// page of nothing but paper and its noise, and on pictures too small for
// any edge; with and without --keep-polarity.
test('--auto: the native decision and bits', () => {
  const [width, height] = [611, 427];
  const page = scanned_page(width, height, 7);
  const random = random_source(11);
  const pages = [
    { name: 'page', gray: page, width, height, tile_size: 50 },
    { name: 'negative', gray: page.map((v) => 255 - v), width, height, tile_size: 50 },
    { name: 'blank', gray: page.map(() => Math.round(200 + 6 * random())), width, height, tile_size: 50 },
    { name: '7 x 3', gray: scanned_page(7, 3, 3), width: 7, height: 3, tile_size: 8 },
    { name: '0 x 0', gray: new Uint8Array(0), width: 0, height: 0, tile_size: 8 },
    { name: 'tile size 7', gray: page, width, height, tile_size: 7 },
  ];
  const seen = new Set();
  for (const { name, gray, width, height, tile_size } of pages) {
    for (const keep of [false, true]) {
      const expected = native(['auto', width, height, tile_size, keep ? 1 : 0], gray);
      const line_end = expected.indexOf(10);
      const line = expected.subarray(0, line_end).toString();
      const found = wasm_auto(gray, width, height, tile_size, keep);
      const what = `${name}${keep ? ', --keep-polarity' : ''}`;
      if (line === 'refused') {
        assert.deepEqual(found, { refused: true }, what);
        continue;
      }
      assert.deepEqual(found.found, line.split(' ').map(Number), what);
      assert.ok(Buffer.from(found.bits).equals(expected.subarray(line_end + 1)), `bits, ${what}`);
      seen.add(found.found[2] === 0 ? 'blank' : found.found[3] ? 'negative' : 'strokes');
    }
  }
  // The pages reach each of the engine's three readings.
  assert.deepEqual([...seen].sort(), ['blank', 'negative', 'strokes']);
});

test('region sizes outside 0 ... 65535 are refused', () => {
  const gray = scanned_page(20, 20, 5);
  for (const n of [-1, 65536]) {
    assert.deepEqual(wasm_threshold(gray, 20, 20, n, 0), { refused: true });
    assert.deepEqual(native_threshold(gray, 20, 20, n, 0), { refused: true });
  }
});

test('the tile size of --normalize-background at a resolution', () => {
  for (const [dpi, tile_size] of [[300, 50], [72, 12], [1, 8], [3, 8], [100000, 16384], [150, 25], [303, 51]]) {
    assert.equal(engine.tile_size_for_dpi(dpi), tile_size, `${dpi} dpi`);
  }
});

// Every opaque colour, then every colour value under every alpha.
function rgba_pictures() {
  const opaque = new Uint8Array(4096 * 4096 * 4);
  for (let c = 0; c < 1 << 24; c++) {
    opaque.set([c >> 16, (c >> 8) & 255, c & 255, 255], 4 * c);
  }
  const translucent = new Uint8Array(256 * 256 * 4);
  for (let alpha = 0; alpha < 256; alpha++) {
    for (let value = 0; value < 256; value++) {
      translucent.set([value, 255 - value, (value * 7) & 255, alpha], 4 * (alpha * 256 + value));
    }
  }
  return [{ rgba: opaque, width: 4096, height: 4096 }, { rgba: translucent, width: 256, height: 256 }];
}

test('colour to gray as -g makes it', () => {
  for (const { rgba, width, height } of rgba_pictures()) {
    const input = to_module(rgba);
    const gray = engine.malloc(width * height);
    engine.gray_from_rgba(input, width * height, gray);
    const found = from_module(gray, width * height);
    engine.free(input);
    engine.free(gray);
    assert.ok(Buffer.from(found).equals(native(['gray', width, height], rgba)), `${width} x ${height}`);
  }
});
