// The page: opens a local image, has the worker (worker.js) threshold it at
// the chosen settings, and shows the image and its result side by side or
// as a swipe, zoomed and panned together.

// What one tab holds: the picture and its result as the browser keeps them
// to draw (4 bytes a pixel each), the result on its way there (4 more), and
// the engine's gray copies (2 bytes and a bit), some 1.4 GB at the limit.
const max_pixels = 100_000_000;
// Browsers draw no canvas or bitmap wider or taller than this.
const max_side = 32767;

const min_scale = 1 / 64;
const max_scale = 32;

const $ = (id) => document.getElementById(id);
const views = $('views');
const original_canvas = $('original');
const result_canvas = $('result');

const worker = new Worker('worker.js');

// image: the open picture ({ name, width, height, bitmap, preview } and its
// file_kind); result: the last result drawn ({ bitmap, preview }); view:
// the scale (CSS pixels per image pixel) and the image point at the centre
// of each view; ready: whether the engine has loaded; in_flight: whether
// the worker is at a result, and wanted: the settings to ask for next. A
// result and a request carry the key of their settings, the command line
// that gives the same result.
const state = {
  image: null,
  result: null,
  view: { scale: 1, x: 0, y: 0 },
  ready: false,
  in_flight: false,
  wanted: null,
};

$('limits').textContent =
  `This page holds images of up to ${max_pixels / 1e6} megapixels and ${max_side} pixels a side ` +
  '(a 50-megapixel scan takes about 700 MB in the tab); the command line has no such limit.';

function say(text, error = false) {
  const message = $('message');
  message.textContent = text;
  message.classList.toggle('error', error);
}

// What the page cannot check of the open picture's file, shown as long as
// it is open; '' for none.
function show_notice(text) {
  $('notice').textContent = text;
  $('notice').hidden = !text;
}

// --- settings and the command line that gives the same result

// auto: the settings are found on the page (--auto), the region size and
// the toggle then set aside.
function settings() {
  const auto = $('mode-auto').checked;
  const size = Number($('size').value);
  const dpi = Number($('dpi').value);
  const size_ok = auto || ($('size').value !== '' && Number.isInteger(size) && size >= 0 && size <= 65535);
  const dpi_ok = $('dpi').value !== '' && Number.isInteger(dpi) && dpi >= 1 && dpi <= 100000;
  return { auto, size, dpi, normalize: $('normalize').checked, keep_polarity: $('keep-polarity').checked,
           valid: size_ok && dpi_ok };
}

function shell_word(word) {
  if (/^[A-Za-z0-9_.,:+@%=\/-]+$/.test(word)) {
    return word.startsWith('-') ? `./${word}` : word;
  }
  return `'${word.replaceAll("'", "'\\''")}'`;
}

function command_line({ auto, size, dpi, normalize, keep_polarity },
                      { name, gray_file, turned_file } = state.image ?? {}) {
  const words = ['entrosplit'];
  if (name && !gray_file) {
    words.push('-g');
  }
  if (turned_file) {
    words.push('--auto-orient');
  }
  if (auto) {
    words.push('--auto', ...(keep_polarity ? ['--keep-polarity'] : []));
  } else if (normalize) {
    words.push('--normalize-background');
  }
  words.push('--dpi', String(dpi), shell_word(name ?? 'page.png'), ...(auto ? [] : [String(size)]));
  return words.join(' ');
}

// The key of the settings on screen for the open picture, or null when
// there is no result to show for them.
function current_key() {
  const chosen = settings();
  return state.image && chosen.valid ? command_line(chosen) : null;
}

// What a result found, as the command line's -v says it.
function result_text({ found, black_percent }, { auto, keep_polarity }) {
  const pair = `gray threshold ${found.gray_threshold}, mean threshold ${found.mean_threshold}, ` +
    `black ${percent_text(black_percent)} %`;
  if (!auto) {
    return pair;
  }
  const strokes = `strokes found by ${found.edge_pixels} edge pixels of contrast above ${found.contrast_threshold}`;
  const what = found.edge_pixels === 0 ? "a blank page: nothing stands out of the paper's noise"
    : !found.inverted ? strokes
    : keep_polarity ? `light print on a dark ground, kept so (--keep-polarity); ${strokes}`
    : `light print on a dark ground, written dark on white (--keep-polarity keeps it); ${strokes}`;
  return `auto: ${what}; ${pair}`;
}

// The share of black pixels in percent with one decimal, as the command
// line's -v prints it. A double lies exactly halfway between two such
// decimals only at an odd quarter; there C's printf rounds to the even
// one, and toFixed up, which differs at a quarter past.
function percent_text(value) {
  const quarters = value * 4;
  if (Number.isInteger(quarters) && quarters % 4 === 1) {
    return (Math.floor(value * 10) / 10).toFixed(1);
  }
  return value.toFixed(1);
}

// What the command line needs to be told about a file, from its first
// bytes: a PNG of 8-bit gray it reads as it is, every other image with -g;
// a JPEG the browser turns upright as its EXIF orientation says, as
// --auto-orient does.
function file_kind(head) {
  const png = [137, 80, 78, 71, 13, 10, 26, 10].every((byte, k) => head[k] === byte);
  return {
    gray_file: png && head.length >= 26 && head[24] === 8 && head[25] === 0,
    turned_file: head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff,
  };
}

// The size a PNG, GIF, BMP, JPEG or WebP header states, or null: browsers
// refuse to load a picture far beyond what they can hold, so its size must
// come from its header to be told.
function declared_size(head) {
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const text = (at, length) => String.fromCharCode(...head.subarray(at, at + length));
  if (head.length < 30) {
    return null;
  }
  if (text(1, 3) === 'PNG') {
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (text(0, 3) === 'GIF') {
    return { width: view.getUint16(6, true), height: view.getUint16(8, true) };
  }
  if (text(0, 2) === 'BM') {
    return { width: Math.abs(view.getInt32(18, true)), height: Math.abs(view.getInt32(22, true)) };
  }
  if (text(0, 4) === 'RIFF' && text(8, 4) === 'WEBP') {
    const chunk = text(12, 4);
    if (chunk === 'VP8X') {
      return { width: 1 + (view.getUint32(24, true) & 0xffffff), height: 1 + (view.getUint32(27, true) & 0xffffff) };
    }
    if (chunk === 'VP8L') {
      const bits = view.getUint32(21, true);
      return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff) };
    }
    return { width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff };
  }
  if (head[0] === 0xff && head[1] === 0xd8) {
    // The first start-of-frame marker (C0 ... CF but for C4, C8 and CC).
    for (let at = 2; at + 9 < head.length && head[at] === 0xff; at += 2 + view.getUint16(at + 2)) {
      const marker = head[at + 1];
      if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
        return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
      }
    }
  }
  return null;
}

// The resolution a PNG, JPEG (JFIF) or BMP header states, in whole dots
// per inch, or 0.
function declared_dpi(head) {
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const text = (at, length) => String.fromCharCode(...head.subarray(at, at + length));
  const from_metres = (dots_per_metre) => Math.round(dots_per_metre * 0.0254);
  if (text(1, 3) === 'PNG') {
    // The chunks before the pixels: pHYs, in dots per metre when its unit is 1.
    for (let at = 8; at + 21 <= head.length && text(at + 4, 4) !== 'IDAT'; at += 12 + view.getUint32(at)) {
      if (text(at + 4, 4) === 'pHYs' && head[at + 16] === 1) {
        return from_metres(view.getUint32(at + 8));
      }
    }
    return 0;
  }
  if (head.length >= 18 && head[0] === 0xff && head[1] === 0xd8 && text(6, 5) === 'JFIF\0') {
    const density = view.getUint16(14);
    return head[13] === 1 ? density : head[13] === 2 ? Math.round(density * 2.54) : 0;
  }
  if (head.length >= 42 && text(0, 2) === 'BM') {
    return from_metres(Math.max(0, view.getInt32(38, true)));
  }
  return 0;
}

// The picture's size as the browser reads it: an <img> learns it without
// decoding the pixels. Null when the browser cannot read the file.
function picture_size(file) {
  const url = URL.createObjectURL(file);
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => resolve(null);
    image.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

function fits_in_tab({ width, height }) {
  return width * height <= max_pixels && width <= max_side && height <= max_side;
}

async function open_file(file) {
  if (!file) {
    return;
  }
  say(`Reading ${file.name} …`);
  // Enough of the file for a JPEG's frame header after its EXIF data.
  const head = new Uint8Array(await file.slice(0, 1 << 20).arrayBuffer());
  const kind = file_kind(head);
  // The tiles of --normalize-background follow the resolution the file
  // states; with none, the one given before stays.
  const stated = declared_dpi(head);
  const stated_dpi = stated >= 1 && stated <= 100000 ? stated : 0;
  const too_large = ({ width, height }) => {
    const command = command_line({ ...settings(), dpi: stated_dpi || settings().dpi }, { name: file.name, ...kind });
    say(`${file.name} is ${width} × ${height} pixels (${((width * height) / 1e6).toFixed(1)} megapixels), ` +
        `more than this page holds: at most ${max_pixels / 1e6} megapixels and ${max_side} pixels a side. ` +
        `The command line takes it: ${command}`, true);
  };
  const declared = declared_size(head);
  if (declared && !fits_in_tab(declared)) {
    too_large(declared);
    return;
  }
  const size = await picture_size(file);
  if (!size) {
    say(`This browser cannot read ${file.name} as an image (it reads PNG, JPEG, GIF, BMP and WebP; ` +
        'convert a TIFF first, or use the command line).', true);
    return;
  }
  if (!fits_in_tab(size)) {
    too_large(size);
    return;
  }
  if (stated_dpi) {
    $('dpi').value = String(stated_dpi);
  }
  say(`Decoding ${file.name}, ${size.width} × ${size.height} …`);
  worker.postMessage({ type: 'open', file, name: file.name, kind });
}

// --- asking the worker, one request at a time, the latest settings next

function update() {
  const chosen = settings();
  $('auto-options').disabled = !chosen.auto;
  $('size-options').disabled = chosen.auto;
  if (!chosen.valid) {
    // No result and no command line stand for settings the program
    // refuses, and nothing is asked for them.
    state.wanted = null;
    show_result(null);
    $('command-line').hidden = true;
    say(chosen.auto ? 'The resolution is a whole number from 1 to 100000 dpi.'
      : 'The region size is a whole number from 0 to 65535, the resolution one from 1 to 100000 dpi.', true);
    return;
  }
  $('command-line').hidden = false;
  $('command').textContent = command_line(chosen);
  if (!chosen.auto) {
    $('size-slider').value = String(Math.min(chosen.size, 255));
  }
  if (!state.image) {
    if (state.ready) {
      say('Open an image to begin.');
    }
    return;
  }
  state.wanted = { ...chosen, key: command_line(chosen) };
  result_canvas.setAttribute('aria-busy', 'true');
  send_wanted();
  enable_save();
}

function send_wanted() {
  if (state.in_flight || !state.wanted) {
    return;
  }
  const { key, auto, size, normalize, keep_polarity, dpi } = state.wanted;
  state.wanted = null;
  state.in_flight = true;
  worker.postMessage({ type: 'threshold', key, auto, size, normalize, keep_polarity, dpi });
}

// Shows a result ({ bitmap, preview, key }), or none.
function show_result(result) {
  state.result?.bitmap.close();
  state.result?.preview?.close();
  state.result = result;
  draw();
  enable_save();
}

// Saving gives the worker's last result: only once it is the one shown, for
// the settings on screen, with none on its way.
function enable_save() {
  $('save').disabled = !state.result || state.result.key !== current_key() || state.in_flight ||
    state.wanted !== null;
}

worker.onmessage = ({ data }) => {
  switch (data.type) {
    case 'ready':
      state.ready = true;
      say('Open an image to begin.');
      break;
    case 'opened':
      for (const bitmap of [state.image?.bitmap, state.image?.preview, state.result?.bitmap,
                            state.result?.preview]) {
        bitmap?.close();
      }
      state.result = null;
      state.image = { name: data.name, width: data.width, height: data.height, bitmap: data.bitmap,
                      preview: data.preview, ...data.kind };
      show_notice(data.notice);
      fit();
      update();
      break;
    case 'refused':
      // A file cut short: nothing of it is shown, nor of the picture before,
      // which the view would pass off as its.
      state.image?.bitmap.close();
      state.image?.preview?.close();
      state.image = null;
      show_result(null);
      show_notice('');
      update();
      say(data.text, true);
      break;
    case 'result':
      // A reply for settings changed since is dropped: what is shown is
      // always the result of the settings on screen.
      if (data.key === current_key()) {
        show_result({ bitmap: data.bitmap, preview: data.preview, key: data.key });
        say(result_text(data, settings()));
      } else {
        data.bitmap.close();
        data.preview?.close();
      }
      answered();
      break;
    case 'png':
      download(data.blob);
      break;
    case 'error':
      // Of a request (with its key) or of opening a picture.
      if (data.key === undefined) {
        say(data.text, true);
        break;
      }
      if (data.key === current_key()) {
        show_result(null);
        say(data.text, true);
      }
      answered();
      break;
  }
};

// The worker has answered a request: the settings wanted since, if any, go
// next.
function answered() {
  state.in_flight = false;
  if (state.wanted) {
    send_wanted();
  } else {
    result_canvas.setAttribute('aria-busy', 'false');
  }
  enable_save();
}

worker.onerror = () => say('The engine did not start in this browser.', true);

function download(blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = `${state.image.name.replace(/\.[^.]*$/, '')}-bw.png`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
}

// --- drawing, zoom and pan

function swiping() {
  return document.querySelector('input[name=layout]:checked').value === 'swipe';
}

// The scale in canvas pixels and the image's top left corner in the canvas,
// whole pixels so that at 1:1 each image pixel is one canvas pixel.
function placement(canvas) {
  const scale = state.view.scale * (window.devicePixelRatio || 1);
  return {
    scale,
    left: Math.round(canvas.width / 2 - state.view.x * scale),
    top: Math.round(canvas.height / 2 - state.view.y * scale),
  };
}

function prepare(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext('2d');
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, width, height);
  return context;
}

function paint(context, canvas, bitmap, preview = null) {
  const { scale, left, top } = placement(canvas);
  // A copy of a quarter of the size shows as much as the view does when it
  // is shrunk that far.
  if (preview && scale <= preview.width / bitmap.width) {
    const factor = bitmap.width / preview.width;
    context.setTransform(scale * factor, 0, 0, scale * factor, left, top);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(preview, 0, 0);
    context.setTransform(1, 0, 0, 1, 0, 0);
    return;
  }
  context.setTransform(scale, 0, 0, scale, left, top);
  // Shrunk, the pixels are blended; enlarged, each stays a square.
  context.imageSmoothingEnabled = scale < 1;
  context.imageSmoothingQuality = 'high';
  context.drawImage(bitmap, 0, 0);
  context.setTransform(1, 0, 0, 1, 0, 0);
}

function draw() {
  views.classList.toggle('swipe', swiping());
  $('swipe').disabled = !swiping();
  $('original-caption').textContent = `${swiping() ? 'original | 1-bit result' : 'original'}` +
    (state.image ? `, ${state.image.width} × ${state.image.height}` : '');
  const original = prepare(original_canvas);
  const result = prepare(result_canvas);
  if (!state.image) {
    return;
  }
  paint(original, original_canvas, state.image.bitmap, state.image.preview);
  if (!swiping()) {
    if (state.result) {
      paint(result, result_canvas, state.result.bitmap, state.result.preview);
    }
    return;
  }
  // Before on the left of the line, after on its right.
  const split = Math.round((original_canvas.width * Number($('swipe').value)) / 100);
  if (state.result) {
    original.save();
    original.beginPath();
    original.rect(split, 0, original_canvas.width - split, original_canvas.height);
    original.clip();
    paint(original, original_canvas, state.result.bitmap, state.result.preview);
    original.restore();
  }
  original.fillStyle = '#3b7dd8';
  original.fillRect(split - 1, 0, 2, original_canvas.height);
}

function fit() {
  if (!state.image) {
    return;
  }
  const { width, height } = state.image;
  state.view.scale = Math.min(original_canvas.clientWidth / width, original_canvas.clientHeight / height);
  state.view.x = width / 2;
  state.view.y = height / 2;
  draw();
}

// Zooms by factor, keeping the image point under (at_x, at_y), CSS pixels
// from the view's centre, where it is.
function zoom(factor, at_x = 0, at_y = 0) {
  const view = state.view;
  const scale = Math.min(max_scale, Math.max(min_scale, view.scale * factor));
  view.x += at_x / view.scale - at_x / scale;
  view.y += at_y / view.scale - at_y / scale;
  view.scale = scale;
  draw();
}

function pan(dx, dy) {
  state.view.x -= dx / state.view.scale;
  state.view.y -= dy / state.view.scale;
  draw();
}

for (const canvas of [original_canvas, result_canvas]) {
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = canvas.getBoundingClientRect();
    zoom(Math.exp(-event.deltaY / 300), event.clientX - box.left - box.width / 2,
         event.clientY - box.top - box.height / 2);
  }, { passive: false });
  canvas.addEventListener('pointerdown', (event) => {
    canvas.setPointerCapture(event.pointerId);
    let last = { x: event.clientX, y: event.clientY };
    const move = (moved) => {
      pan(moved.clientX - last.x, moved.clientY - last.y);
      last = { x: moved.clientX, y: moved.clientY };
    };
    canvas.addEventListener('pointermove', move);
    canvas.addEventListener('pointerup', () => canvas.removeEventListener('pointermove', move), { once: true });
  });
}

views.addEventListener('keydown', (event) => {
  const step = (event.shiftKey ? 0.5 : 0.1) * views.clientWidth;
  const actions = {
    '+': () => zoom(1.25), '=': () => zoom(1.25), '-': () => zoom(0.8), '0': fit,
    '1': () => zoom(1 / state.view.scale),
    ArrowLeft: () => pan(step, 0), ArrowRight: () => pan(-step, 0),
    ArrowUp: () => pan(0, step), ArrowDown: () => pan(0, -step),
  };
  const action = actions[event.key];
  if (action && !event.ctrlKey && !event.metaKey && !event.altKey) {
    event.preventDefault();
    action();
  }
});

// --- the controls

$('controls').addEventListener('submit', (event) => event.preventDefault());
$('file').addEventListener('change', (event) => open_file(event.target.files[0]));
$('size-slider').addEventListener('input', () => {
  $('size').value = $('size-slider').value;
  update();
});
for (const id of ['size', 'dpi', 'normalize', 'keep-polarity']) {
  $(id).addEventListener('input', update);
}
for (const radio of document.querySelectorAll('input[name=mode]')) {
  radio.addEventListener('change', update);
}
for (const radio of document.querySelectorAll('input[name=layout]')) {
  radio.addEventListener('change', draw);
}
$('swipe').addEventListener('input', draw);
$('zoom-in').addEventListener('click', () => zoom(1.25));
$('zoom-out').addEventListener('click', () => zoom(0.8));
$('zoom-fit').addEventListener('click', fit);
$('zoom-actual').addEventListener('click', () => zoom(1 / state.view.scale));
$('save').addEventListener('click', () => worker.postMessage({ type: 'png' }));
new ResizeObserver(draw).observe(views);
// Dropped on the page, an image opens as if chosen.
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  open_file(event.dataTransfer.files[0]);
});

update();
