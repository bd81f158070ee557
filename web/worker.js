// The page's worker: decodes the image, makes it gray and thresholds it with
// the engine (entrosplit.wasm), off the page's thread so that the page
// stays responsive on a large scan. Messages in: open, threshold, png;
// out: ready, opened (with a notice when the file's end cannot be checked),
// refused (a file cut short), result, png, error (of a threshold request,
// with its key).

let engine = null;
// The engine's words for a lack of memory, read from it once it is ready.
let no_memory = '';
const engine_ready = fetch('entrosplit.wasm')
  .then((response) => {
    if (!response.ok) {
      throw new Error(response.statusText);
    }
    return response.arrayBuffer();
  })
  .then((bytes) => WebAssembly.instantiate(bytes, {
    wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error(`the engine stopped (${code})`); } },
    env: { emscripten_notify_memory_growth: () => {} },
  }))
  .then(({ instance }) => {
    engine = instance.exports;
    engine._initialize();
    no_memory = c_string(engine.no_memory_text());
    postMessage({ type: 'ready' });
  });
const not_loaded = 'The engine did not load: serve this folder over http (see the README).';
engine_ready.catch(() => fail(not_loaded));

// The picture in the module's memory: gray, its light evened out at one
// tile size (made when first asked for), and the last result's bits.
const picture = { width: 0, height: 0, gray: 0, normalized: 0, tile_size: 0, bits: 0, dpi: 300 };

// Rows of RGBA decoded at a time: a few megabytes, however large the image.
const stripe_bytes = 1 << 22;

// A picture or result of more pixels than this comes with a quarter-size
// copy to draw while the view is shrunk: the page's thread then never draws
// the whole of it at once, which takes it a tenth of a second or more the
// first time.
const preview_pixels = 16_000_000;

function quarter_size(source, width, height) {
  return createImageBitmap(source, { resizeWidth: Math.ceil(width / 4), resizeHeight: Math.ceil(height / 4),
                                     resizeQuality: 'medium' });
}

// key: that of the threshold request that failed, if it was one.
function fail(text, key = undefined) {
  postMessage({ type: 'error', text, key });
}

function release() {
  for (const key of ['gray', 'normalized', 'bits']) {
    if (picture[key]) {
      engine.free(picture[key]);
      picture[key] = 0;
    }
  }
  picture.tile_size = 0;
}

function memory(address, length) {
  return new Uint8Array(engine.memory.buffer, address, length);
}

// The C string at address in the module's memory.
function c_string(address) {
  const bytes = new Uint8Array(engine.memory.buffer, address);
  return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

// --- whether the file holds the whole image it declares

// Browsers decode a file that ends early without a word, filling in the
// rows it lacks (gray, or transparent): the page follows each format's own
// structure to its end to tell. Each check gives null for a file that holds
// its whole image, { cut: what is missing } for one that provably does not,
// and { unsure: why } for one the page cannot follow. A file too short for
// the header fields read makes its DataView throw a RangeError.

const cut_header = { cut: 'it ends within its header' };

function text_at(bytes, at, length) {
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

// The bytes a zlib stream inflates to, up to wanted: as far as it goes when
// cut short or damaged.
async function inflated_length(parts, wanted) {
  const reader = new Blob(parts).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
  let length = 0;
  try {
    for (let read = await reader.read(); !read.done && length < wanted; read = await reader.read()) {
      length += read.value.length;
    }
    reader.cancel().catch(() => {});
  } catch {
    // The end of what inflates.
  }
  return length;
}

// The seven passes of an interlaced image, as (first column, first row,
// column step, row step); each pass's scan lines start with a filter byte.
const adam7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

async function png_missing(bytes, view) {
  const [width, height, depth, interlaced] = [view.getUint32(16), view.getUint32(20), bytes[24], view.getUint8(28)];
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[bytes[25]];
  if (text_at(bytes, 12, 4) !== 'IHDR' || !channels) {
    return { unsure: 'its header is not one the page reads' };
  }
  const line = (pixels) => 1 + Math.ceil((pixels * depth * channels) / 8);
  let needed = 0;
  for (const [x, y, dx, dy] of interlaced ? adam7 : [[0, 0, 1, 1]]) {
    const [columns, rows] = [Math.ceil((width - x) / dx), Math.ceil((height - y) / dy)];
    needed += columns > 0 && rows > 0 ? rows * line(columns) : 0;
  }
  const data = [];
  let ended = false;
  for (let at = 8; at + 8 <= bytes.length && !ended; at += 12 + view.getUint32(at)) {
    const type = text_at(bytes, at + 4, 4);
    if (type === 'IDAT') {
      data.push(bytes.subarray(at + 8, at + 8 + view.getUint32(at)));
    }
    ended = type === 'IEND';
  }
  const inflated = await inflated_length(data, needed);
  if (inflated < needed) {
    return { cut: interlaced ? 'its pixel data stops before the image is complete'
      : `its pixel data stops after ${Math.floor(inflated / line(width))} of its ${height} rows` };
  }
  return ended ? null : { cut: 'it ends before its IEND chunk' };
}

// Segment by segment to the end-of-image marker; a scan's coded data runs to
// the first marker that is neither a stuffed zero nor a restart.
function jpeg_missing(bytes, view) {
  const cut = { cut: 'it ends before its end-of-image marker' };
  for (let at = 2; ;) {
    if (at < bytes.length && bytes[at] !== 0xff) {
      return { unsure: 'its markers cannot be followed' };
    }
    while (bytes[at] === 0xff) {
      at++;
    }
    if (at + 1 > bytes.length) {
      return cut;
    }
    const marker = bytes[at++];
    if (marker === 0xd9) {
      return null;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      continue;
    }
    if (at + 2 > bytes.length) {
      return cut;
    }
    at += view.getUint16(at);
    if (marker === 0xda) {
      const coded = (next) => next === 0 || (next >= 0xd0 && next <= 0xd7);
      at = bytes.indexOf(0xff, at);
      while (at >= 0 && at + 1 < bytes.length && coded(bytes[at + 1])) {
        at = bytes.indexOf(0xff, at + 2);
      }
      if (at < 0) {
        return cut;
      }
    }
  }
}

// Run-length rows end at the end-of-bitmap code; a file with every row's
// runs but without it still holds its image.
function rle_missing(bytes, at, height, half_bytes) {
  let row = 0;
  while (at + 2 <= bytes.length) {
    const [count, code] = [bytes[at], bytes[at + 1]];
    at += 2;
    if (count > 0) {
      continue;
    }
    if (code === 0) {
      row++;
    } else if (code === 1) {
      return null;
    } else if (code === 2) {
      row += bytes[at + 1] ?? 0;
      at += 2;
    } else {
      // Literal pixels, padded to a whole 16-bit word.
      at += ((half_bytes ? Math.ceil(code / 2) : code) + 1) & ~1;
    }
  }
  return row >= height ? null : { cut: `its runs end after ${row} of its ${height} rows` };
}

function bmp_missing(bytes, view) {
  const offset = view.getUint32(10, true);
  const core = view.getUint32(14, true) === 12;
  const width = core ? view.getUint16(18, true) : Math.abs(view.getInt32(18, true));
  const height = core ? view.getUint16(20, true) : Math.abs(view.getInt32(22, true));
  const depth = view.getUint16(core ? 24 : 28, true);
  const compression = core ? 0 : view.getUint32(30, true);
  if (compression === 1 || compression === 2) {
    return rle_missing(bytes, offset, height, compression === 2);
  }
  if (![0, 3, 6].includes(compression)) {
    return { unsure: 'its compression is not one the page follows' };
  }
  const stride = 4 * Math.floor((width * depth + 31) / 32);
  const rows = Math.floor(Math.max(0, bytes.length - offset) / stride);
  return rows >= height ? null : { cut: `it ends after ${rows} of its ${height} rows` };
}

// The first frame, the one shown, up to the end of its image data.
function gif_missing(bytes) {
  const table = (flags) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  let at = 13 + table(bytes[10]);
  const sub_blocks = () => {
    while (at < bytes.length && bytes[at] !== 0) {
      at += 1 + bytes[at];
    }
    return ++at <= bytes.length;
  };
  while (at < bytes.length) {
    if (bytes[at] === 0x21) {
      at += 2;
      if (!sub_blocks()) {
        break;
      }
    } else if (bytes[at] === 0x2c) {
      at += 11 + table(bytes[at + 9]);
      return sub_blocks() ? null : { cut: 'it ends within its first frame' };
    } else {
      // The trailer before any frame, which the browser refuses, or a block
      // of no known kind.
      return bytes[at] === 0x3b ? null : { unsure: 'its blocks cannot be followed' };
    }
  }
  return { cut: 'it ends before its first frame is complete' };
}

function webp_missing(bytes, view) {
  const stated = 8 + view.getUint32(4, true);
  return bytes.length >= stated ? null : { cut: `it holds ${bytes.length} of the ${stated} bytes its header states` };
}

async function missing(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  try {
    if (text_at(bytes, 0, 8) === '\x89PNG\r\n\x1a\n') {
      return await png_missing(bytes, view);
    }
    if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) {
      return jpeg_missing(bytes, view);
    }
    if (text_at(bytes, 0, 4) === 'GIF8') {
      return gif_missing(bytes);
    }
    if (text_at(bytes, 0, 2) === 'BM') {
      return bmp_missing(bytes, view);
    }
    if (text_at(bytes, 0, 4) === 'RIFF' && text_at(bytes, 8, 4) === 'WEBP') {
      return webp_missing(bytes, view);
    }
  } catch (error) {
    if (error instanceof RangeError) {
      return cut_header;
    }
    throw error;
  }
  return { unsure: 'the page checks the ends of PNG, JPEG, GIF, BMP and WebP files only' };
}

async function open({ file, name, kind }) {
  // The file's own values, as the command line reads them: no colour
  // management, no premultiplied alpha. Decoded while the file is checked.
  const decoding = createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' })
    .catch(() => null);
  const lacking = await missing(new Uint8Array(await file.arrayBuffer()));
  const bitmap = await decoding;
  if (lacking?.cut) {
    bitmap?.close();
    // The picture open before stays in memory until the next one, unused:
    // the page shows nothing more of it.
    postMessage({ type: 'refused', text: `${name} is cut short: ${lacking.cut}. The browser would fill in ` +
                                         'what is missing as if it were the file\'s, so there is no result for it.' });
    return;
  }
  if (!bitmap) {
    fail(`This browser could not decode ${name}.`);
    return;
  }
  const { width, height } = bitmap;
  const rows = Math.max(1, Math.min(height, Math.floor(stripe_bytes / (4 * width))));
  const stripe = engine.malloc(4 * width * rows);
  const gray = engine.malloc(width * height);
  const bits = engine.malloc(((width + 7) >> 3) * height);
  if (!stripe || !gray || !bits) {
    // The picture open before stays open.
    [stripe, gray, bits].forEach((address) => address && engine.free(address));
    bitmap.close();
    fail(`There is ${no_memory} in this tab for ${name} (${width} × ${height}).`);
    return;
  }
  const canvas = new OffscreenCanvas(width, rows);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.imageSmoothingEnabled = false;
  for (let top = 0; top < height; top += rows) {
    const count = Math.min(rows, height - top);
    context.clearRect(0, 0, width, rows);
    context.drawImage(bitmap, 0, top, width, count, 0, 0, width, count);
    memory(stripe, 4 * width * count).set(context.getImageData(0, 0, width, count).data);
    engine.gray_from_rgba(stripe, width * count, gray + top * width);
  }
  engine.free(stripe);
  release();
  Object.assign(picture, { width, height, gray, bits });
  const preview = width * height > preview_pixels ? await quarter_size(bitmap, width, height) : null;
  const notice = lacking ? `The page cannot tell whether ${name} holds its whole image (${lacking.unsure}); ` +
    'a browser fills in a file that ends early without a word.' : '';
  postMessage({ type: 'opened', name, width, height, kind, notice, bitmap, preview },
              preview ? [bitmap, preview] : [bitmap]);
}

// The gray picture with its light evened out for tiles of a dpi; 0 when
// memory runs out.
function normalized(dpi) {
  const tile_size = engine.tile_size_for_dpi(dpi);
  if (picture.normalized && picture.tile_size === tile_size) {
    return picture.normalized;
  }
  if (!picture.normalized) {
    picture.normalized = engine.malloc(picture.width * picture.height);
  }
  if (!picture.normalized ||
      !engine.normalize_gray(picture.gray, picture.width, picture.height, tile_size, picture.normalized)) {
    return 0;
  }
  picture.tile_size = tile_size;
  return picture.normalized;
}

// The words threshold_auto_gray writes what it found in, in its order.
const found_words = 7;

// Thresholds the picture into picture.bits with the settings found on it
// (--auto); what was found, or null when memory runs out.
function threshold_found(dpi, keep_polarity) {
  const { width, height } = picture;
  const found = engine.malloc(4 * found_words);
  const done = found && engine.threshold_auto_gray(picture.gray, width, height, engine.tile_size_for_dpi(dpi),
                                                   keep_polarity ? 1 : 0, picture.bits, found);
  const words = done ? new Uint32Array(engine.memory.buffer, found, found_words).slice() : null;
  if (found) {
    engine.free(found);
  }
  if (!words) {
    return null;
  }
  const [contrast_threshold, noise_range, edges_low, edges_high, inverted, gray_threshold, mean_threshold] = words;
  return { contrast_threshold, noise_range, edge_pixels: edges_low + 2 ** 32 * edges_high, inverted: inverted === 1,
           gray_threshold, mean_threshold };
}

// Thresholds the picture into picture.bits at a region size, its light
// evened out first when asked; the pair, or null when memory runs out.
function threshold_given(size, normalize, dpi) {
  const { width, height } = picture;
  const source = normalize ? normalized(dpi) : picture.gray;
  const pair = source ? engine.threshold_gray(source, width, height, size, normalize ? 1 : 0, picture.bits) : -1;
  return pair < 0 ? null : { gray_threshold: pair >> 8, mean_threshold: pair & 255 };
}

// The settings come with the key the page knows them by, which the reply
// carries back.
async function threshold({ key, auto, size, normalize, keep_polarity, dpi }) {
  const { width, height } = picture;
  const found = auto ? threshold_found(dpi, keep_polarity) : threshold_given(size, normalize, dpi);
  if (!found) {
    fail(`There is ${no_memory} in this tab for this image.`, key);
    return;
  }
  picture.dpi = dpi;
  // The result as the browser draws it, black and white, made by the engine
  // in its own memory, counting the white.
  const pixels = width * height;
  const rgba = engine.malloc(4 * pixels);
  if (!rgba) {
    fail('There is not enough memory in this tab for this image.', key);
    return;
  }
  let bitmap;
  let preview;
  let white;
  try {
    white = engine.rgba_from_bits(picture.bits, width, height, rgba);
    const image = new ImageData(new Uint8ClampedArray(engine.memory.buffer, rgba, 4 * pixels), width, height);
    // Opaque pixels need neither premultiplying nor a colour conversion,
    // which would only cost time.
    bitmap = await createImageBitmap(image, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    preview = pixels > preview_pixels ? await quarter_size(image, width, height) : null;
  } finally {
    engine.free(rgba);
  }
  postMessage({
    type: 'result',
    key,
    found,
    black_percent: (100 * (pixels - white)) / pixels,
    bitmap,
    preview,
  }, preview ? [bitmap, preview] : [bitmap]);
}

// --- the result as a 1-bit gray PNG (a set bit is white there too)

const crc_table = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c;
});

function chunk(type, data) {
  const bytes = new Uint8Array(12 + data.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, data.length);
  bytes.set([...type].map((c) => c.charCodeAt(0)), 4);
  bytes.set(data, 8);
  let crc = 0xffffffff;
  for (let k = 4; k < 8 + data.length; k++) {
    crc = crc_table[(crc ^ bytes[k]) & 255] ^ (crc >>> 8);
  }
  view.setUint32(8 + data.length, (crc ^ 0xffffffff) >>> 0);
  return bytes;
}

async function png() {
  const { width, height, dpi } = picture;
  const line_bytes = (width + 7) >> 3;
  const bits = memory(picture.bits, line_bytes * height);
  const rows = new Uint8Array((line_bytes + 1) * height);
  for (let row = 0; row < height; row++) {
    rows.set(bits.subarray(row * line_bytes, (row + 1) * line_bytes), row * (line_bytes + 1) + 1);
  }
  const compressed = await new Response(new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate')))
    .arrayBuffer();
  const header = new Uint8Array(13);
  const header_view = new DataView(header.buffer);
  header_view.setUint32(0, width);
  header_view.setUint32(4, height);
  header.set([1, 0, 0, 0, 0], 8);  // 1 bit, gray, deflate, no filter, no interlace
  const resolution = new Uint8Array(9);
  const resolution_view = new DataView(resolution.buffer);
  const dots_per_metre = Math.round(dpi / 0.0254);
  resolution_view.setUint32(0, dots_per_metre);
  resolution_view.setUint32(4, dots_per_metre);
  resolution[8] = 1;  // per metre
  const blob = new Blob([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
                         chunk('pHYs', resolution), chunk('IDAT', new Uint8Array(compressed)),
                         chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
  postMessage({ type: 'png', blob });
}

// One message at a time, in order: each waits for the one before.
let queue = Promise.resolve();
onmessage = ({ data }) => {
  queue = queue.then(() => engine_ready).then(() => {
    switch (data.type) {
      case 'open':
        return open(data);
      case 'threshold':
        return picture.gray ? threshold(data) : undefined;
      case 'png':
        return picture.gray ? png() : undefined;
    }
    return undefined;
  }).catch((error) => fail(engine ? `Something went wrong: ${error.message}` : not_loaded,
                           data.type === 'threshold' ? data.key : undefined));
};
