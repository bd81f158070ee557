// The browser page in headless Chromium (or Firefox, with FIREFOX naming
// it), driven as a user would: it opens a scan, finds its settings or takes
// region sizes and the light toggle, and the result it shows must be the
// command line's, pixel for pixel, with the command line it names; a reply
// of the worker for settings changed since, and settings the program
// refuses, must show no result; a too-large image must get its message,
// and a file cut short its own and no result. Usage: node --test
// page_test.js, with ENTROSPLIT naming the built program and the .wasm
// built.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { inflateSync } from 'node:zlib';
import { launch_browser, open_picture, serve } from './browser.js';

const root = new URL('../..', import.meta.url).pathname;
const program = process.env.ENTROSPLIT ?? join(root, 'build/entrosplit');
const scratch = mkdtempSync(join(tmpdir(), 'entrosplit-page-'));
let server;
let browser;
let page;
const requested = [];
const downloads = join(scratch, 'downloads');

// Test pictures: the sample scan as it is (8-bit gray), the same tinted as
// a colour scan, its negative (light print on a dark ground), the same
// enlarged past the size the page draws from a smaller copy while shrunk,
// and two too large for a tab: one a browser could load, and one whose
// header states more than any browser loads.
function make_pictures() {
  const script = `
import sys
from PIL import Image
page = Image.open(sys.argv[1]).convert('L')
tint = Image.merge('RGB', [page.point(lambda v: int(v * f + o)) for f, o in ((0.93, 14), (0.88, 9), (0.7, 3))])
tint.save(sys.argv[2] + '/tinted scan.png', dpi=(300, 300))
page.point(lambda v: 255 - v).save(sys.argv[2] + '/negative.png', dpi=(300, 300))
page.resize((4000, 4200)).save(sys.argv[2] + '/large.png', dpi=(600, 600))
page.save(sys.argv[2] + '/scan.jpg', quality=90, dpi=(300, 300))
page.resize((256, 256)).save(sys.argv[2] + '/scan.ico', sizes=[(256, 256)])
Image.new('1', (12000, 9000), 1).save(sys.argv[2] + '/huge.png')
# A header that states 50000 x 50000, which a browser refuses to load at all.
import struct, zlib
small = open(sys.argv[2] + '/huge.png', 'rb').read()
header = b'IHDR' + struct.pack('>II', 50000, 50000) + small[24:29]
open(sys.argv[2] + '/giant.png', 'wb').write(small[:12] + header + struct.pack('>I', zlib.crc32(header)) + small[33:])
`;
  execFileSync('/usr/bin/python3', ['-c', script, join(root, 'samples/page.png'), scratch]);
  return { gray: join(root, 'samples/page.png'), colour: join(scratch, 'tinted scan.png'),
           negative: join(scratch, 'negative.png'), jpeg: join(scratch, 'scan.jpg'), icon: join(scratch, 'scan.ico'),
           large: join(scratch, 'large.png'), huge: join(scratch, 'huge.png'), giant: join(scratch, 'giant.png') };
}

// The command line's words as the page shows them, the file's name (quoted
// or not) standing for the picture's path, run with -v and a PBM output:
// its pixels (1 white) and its -v line.
function run_command(words, picture) {
  const output = join(scratch, 'expected.pbm');
  const args = words.slice(1).map((word) => (/\.(png|bmp|jpg)$/.test(word) || word.startsWith("'") ? picture : word));
  const run = spawnSync(program, ['-v', '-o', output, ...args], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const pbm = readFileSync(output);
  const header = pbm.subarray(0, 40).toString('latin1').match(/^P4\s+(\d+)\s+(\d+)\s/);
  const [width, height] = [Number(header[1]), Number(header[2])];
  const data = pbm.subarray(header[0].length);
  const line = (width + 7) >> 3;
  const white = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      white[y * width + x] = (data[y * line + (x >> 3)] >> (7 - (x & 7))) & 1 ? 0 : 1;
    }
  }
  return { width, height, white, verbose: run.stderr.trim().replace(/^entrosplit: [^:]*: /, '') };
}

// The displayed result at 1:1: the opaque part of the result's canvas.
async function displayed_result() {
  await page.focus('#views');
  await page.keyboard.press('1');
  return page.$eval('#result', (canvas) => {
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let [left, top, right, bottom] = [width, height, -1, -1];
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        if (data[4 * (y * width + x) + 3] !== 0) {
          [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
        }
      }
    }
    const shown = { width: right - left + 1, height: bottom - top + 1, pixels: '' };
    const values = [];
    for (let y = top; y <= bottom; y++) {
      for (let x = left; x <= right; x++) {
        const k = 4 * (y * width + x);
        values.push(data[k] === 255 && data[k + 1] === 255 && data[k + 2] === 255 ? '1'
                    : data[k] === 0 && data[k + 1] === 0 && data[k + 2] === 0 ? '0' : '?');
      }
    }
    shown.pixels = values.join('');
    return shown;
  });
}

async function settle() {
  await page.waitForFunction(() => document.querySelector('#result').getAttribute('aria-busy') === 'false' &&
                                   !document.querySelector('#message').textContent.endsWith('…'));
}

// The pixels and the message shown against those of the command line shown.
async function check_against_command(path) {
  const shown_command = await page.$eval('#command', (code) => code.textContent);
  const expected = run_command(shown_command.match(/'[^']*'|\S+/g), path);
  // -v says "--auto: ..." where the page says "auto: ...".
  assert.equal(await page.$eval('#message', (message) => message.textContent),
               expected.verbose.replace(/^--auto: /, 'auto: '));
  const shown = await displayed_result();
  assert.deepEqual([shown.width, shown.height], [expected.width, expected.height]);
  assert.ok(shown.pixels === expected.white.join(''), 'the displayed pixels are the command line\'s');
}

async function set_mode(auto) {
  await page.click(auto ? '#mode-auto' : '#mode-size');
}

async function set_size(size) {
  await page.$eval('#size', (field) => {
    field.focus();
    field.select();
  });
  await page.keyboard.type(String(size));
}

before(async () => {
  server = await serve();
  browser = await launch_browser({ width: 1700, height: 1500 });
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
  page = await context.newPage();
  page.on('request', (request) => requested.push(request.url()));
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.querySelector('#message').textContent === 'Open an image to begin.');
});

after(async () => {
  await browser?.close();
  server?.http.close();
  rmSync(scratch, { recursive: true, force: true });
});

const pictures = make_pictures();

// Each case: the picture, the region size, the toggle, and the command line
// the page must show for it.
const cases = [
  { picture: 'gray', size: 15, normalize: false, command: 'entrosplit --dpi 100 page.png 15' },
  { picture: 'gray', size: 51, normalize: true, command: 'entrosplit --normalize-background --dpi 100 page.png 51' },
  { picture: 'gray', size: 300, normalize: true, command: 'entrosplit --normalize-background --dpi 100 page.png 300' },
  { picture: 'colour', size: 7, normalize: false, command: "entrosplit -g --dpi 300 'tinted scan.png' 7" },
  { picture: 'colour', size: 31, normalize: true,
    command: "entrosplit -g --normalize-background --dpi 300 'tinted scan.png' 31" },
];

let open_now = null;

test('the page starts with the settings found on the page: the command line\'s --auto pixels', async () => {
  await open_picture(page, pictures.gray);
  open_now = 'gray';
  assert.ok(await page.$eval('#mode-auto', (radio) => radio.checked));
  assert.equal(await page.$eval('#command', (code) => code.textContent), 'entrosplit --auto --dpi 100 page.png');
  assert.match(await page.$eval('#message', (message) => message.textContent),
               /^auto: strokes found by \d+ edge pixels of contrast above \d+; gray threshold/);
  await check_against_command(pictures.gray);
});

for (const { picture, size, normalize, command } of cases) {
  test(`${picture} page, region size ${size}${normalize ? ', light evened out' : ''}: the command line's pixels`, async () => {
    if (open_now !== picture) {
      await open_picture(page, pictures[picture]);
      open_now = picture;
    }
    if (await page.$eval('#mode-auto', (radio) => radio.checked)) {
      await set_mode(false);
    }
    await set_size(size);
    if ((await page.$eval('#normalize', (box) => box.checked)) !== normalize) {
      await page.click('#normalize');
    }
    await settle();
    assert.equal(await page.$eval('#command', (code) => code.textContent), command);
    await check_against_command(pictures[picture]);
  });
}

test('the saved PNG holds the result, 1 bit a pixel at the stated dpi', async () => {
  await page.click('#save');
  // Complete once it ends with its IEND chunk: a browser may write the file
  // under its final name as it goes.
  const saved = join(downloads, 'tinted scan-bw.png');
  const iend = Buffer.from([0, 0, 0, 0, 73, 69, 78, 68, 0xae, 0x42, 0x60, 0x82]);
  let png = Buffer.alloc(0);
  for (const deadline = Date.now() + 20_000; Date.now() < deadline; ) {
    png = existsSync(saved) ? readFileSync(saved) : png;
    if (png.subarray(-12).equals(iend)) {
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const chunks = {};
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString('latin1');
    chunks[type] = Buffer.concat([chunks[type] ?? Buffer.alloc(0), png.subarray(at + 8, at + 8 + length)]);
    at += 12 + length;
  }
  const [width, height] = [chunks.IHDR.readUInt32BE(0), chunks.IHDR.readUInt32BE(4)];
  assert.deepEqual([...chunks.IHDR.subarray(8)], [1, 0, 0, 0, 0]);
  assert.equal(chunks.pHYs.readUInt32BE(0), Math.round(300 / 0.0254));
  const rows = inflateSync(chunks.IDAT);
  const line = (width + 7) >> 3;
  const white = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    assert.equal(rows[y * (line + 1)], 0);
    for (let x = 0; x < width; x++) {
      white[y * width + x] = (rows[y * (line + 1) + 1 + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
  }
  const expected = run_command(cases.at(-1).command.match(/'[^']*'|\S+/g), pictures.colour);
  assert.ok(Buffer.from(white).equals(Buffer.from(expected.white)));
  // A decoder that checks every chunk's CRC reads it as the same.
  const read = execFileSync('/usr/bin/python3', ['-c', `
import sys
from PIL import Image
image = Image.open(sys.argv[1])
image.load()
print(image.mode, image.size, round(image.info['dpi'][0]), image.tobytes() == Image.frombytes('1', image.size, sys.stdin.buffer.read()).tobytes())
`, saved], { input: Buffer.from(rows.filter((_, k) => k % (line + 1) !== 0)), encoding: 'utf8' });
  assert.equal(read.trim(), `1 (${width}, ${height}) 300 True`);
});

test('a large page shrunk to fit shows its result, and the pair is the command line\'s', async () => {
  await open_picture(page, pictures.large);
  await set_size(15);
  await settle();
  const expected = run_command((await page.$eval('#command', (code) => code.textContent)).split(' '), pictures.large);
  assert.equal(await page.$eval('#message', (message) => message.textContent), expected.verbose);
  await page.focus('#views');
  await page.keyboard.press('0');
  const shown = await page.$eval('#result', (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const counts = { dark: 0, light: 0 };
    for (let k = 0; k < data.length; k += 4) {
      if (data[k + 3] === 255) {
        counts[data[k] < 128 ? 'dark' : 'light']++;
      }
    }
    return counts;
  });
  // A page of text: some ink, mostly paper.
  assert.ok(shown.dark > 1000 && shown.light > 3 * shown.dark, JSON.stringify(shown));
});

test('an image too large for a tab gets its message, and the page goes on', async () => {
  const expected = [
    ['huge', /^huge\.png is 12000 × 9000 pixels \(108\.0 megapixels\), more than this page holds/],
    ['giant', /^giant\.png is 50000 × 50000 pixels \(2500\.0 megapixels\), more than this page holds/],
  ];
  const size = await page.$eval('#size', (field) => field.value);
  const dpi = await page.$eval('#dpi', (field) => field.value);
  const normalized = await page.$eval('#normalize', (box) => box.checked);
  for (const [picture, pattern] of expected) {
    const input = await page.$('#file');
    await input.uploadFile(pictures[picture]);
    await page.waitForFunction((name) => document.querySelector('#message').classList.contains('error') &&
                                         document.querySelector('#message').textContent.startsWith(name),
                               {}, `${picture}.png`);
    const message = await page.$eval('#message', (element) => element.textContent);
    assert.match(message, pattern);
    const command = `entrosplit -g ${normalized ? '--normalize-background ' : ''}--dpi ${dpi} ${picture}.png ${size}`;
    assert.ok(message.endsWith(`The command line takes it: ${command}`), message);
  }
  // The page still answers, with the picture it had.
  await set_size(15);
  await settle();
  assert.match(await page.$eval('#message', (element) => element.textContent), /^gray threshold \d+/);
});

test('light print on a dark ground, back to the settings found: written dark on white, or kept so', async () => {
  await open_picture(page, pictures.negative);
  open_now = 'negative';
  await set_mode(true);
  await settle();
  assert.equal(await page.$eval('#command', (code) => code.textContent), 'entrosplit --auto --dpi 300 negative.png');
  assert.match(await page.$eval('#message', (message) => message.textContent),
               /^auto: light print on a dark ground, written dark on white/);
  await check_against_command(pictures.negative);
  await page.click('#keep-polarity');
  await settle();
  assert.equal(await page.$eval('#command', (code) => code.textContent),
               'entrosplit --auto --keep-polarity --dpi 300 negative.png');
  await check_against_command(pictures.negative);
});

// Holds the worker's replies until released: a reply then comes after the
// settings it was for have changed, however fast the engine is.
async function hold_replies() {
  const [worker] = page.workers();
  await worker.evaluate(() => {
    const send = self.postMessage;
    const held = [];
    self.postMessage = (...message) => held.push(message);
    self.held_replies = { held, send };
  });
  return {
    // Resolves once count replies are held.
    held: async (count) => {
      while (await worker.evaluate(() => self.held_replies.held.length) !== count) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
    // Passes on the first count replies, or all and holds no more.
    release: (count = Infinity) => worker.evaluate((count) => {
      const { held, send } = self.held_replies;
      held.splice(0, count).forEach((message) => send.apply(self, message));
      if (count === Infinity) {
        self.postMessage = send;
      }
    }, count),
  };
}

async function showing_nothing() {
  return page.evaluate(() => {
    const canvas = document.querySelector('#result');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    return {
      drawn: data.some((value, k) => k % 4 === 3 && value !== 0),
      save: document.querySelector('#save').disabled,
      command: document.querySelector('#command-line').hidden,
      error: document.querySelector('#message').classList.contains('error'),
    };
  });
}

test('a reply for settings changed since is never shown', async () => {
  await open_picture(page, pictures.gray);
  open_now = 'gray';
  await set_mode(false);
  await set_size(15);
  await settle();
  const before = await page.$eval('#message', (message) => message.textContent);
  const replies = await hold_replies();
  // 7 goes to the worker at once; 70, 700 and 7000 wait for its reply.
  await set_size(7000);
  await replies.held(1);
  await replies.release(1);
  // The reply for 7 is dropped and 7000 asked for.
  await replies.held(1);
  assert.equal(await page.$eval('#message', (message) => message.textContent), before);
  const command = await page.$eval('#command', (code) => code.textContent);
  assert.notEqual(run_command(command.replace(/7000$/, '7').split(' '), pictures[open_now]).verbose, before,
                  'the reply for 7 would show');
  // 70000 is more than the program takes: the reply for 7000 must not show.
  await page.keyboard.type('0');
  await replies.release();
  await settle();
  assert.deepEqual(await showing_nothing(), { drawn: false, save: true, command: true, error: true });
  assert.match(await page.$eval('#message', (message) => message.textContent), /^The region size is a whole number/);
});

test('a setting the program refuses shows no result, no command line and nothing to save', async () => {
  await set_size(15);
  await settle();
  assert.equal(await page.$eval('#save', (button) => button.disabled), false);
  await set_size('abc');
  await settle();
  assert.deepEqual(await showing_nothing(), { drawn: false, save: true, command: true, error: true });
  await set_size(15);
  await settle();
  assert.equal(await page.$eval('#save', (button) => button.disabled), false);
  assert.equal(await page.$eval('#command', (code) => code.textContent),
               'entrosplit --normalize-background --dpi 100 page.png 15');
  await check_against_command(pictures[open_now]);
});

// A run-length (RLE8) BMP of 8-bit gray, 600 × 1000 at 300 dpi, lines of
// dark strokes on paper whose light drifts: each row its runs and an end of
// line, the last row's the end of the bitmap instead (FreeImage takes no
// end of line past the last row); or, cut, only the runs of its first rows.
function rle8_bmp(rows = 1000) {
  const [width, height] = [600, 1000];
  const gray = (x, y) => ((y % 40) >= 8 && (x * 7 + 13 * Math.floor(y / 40)) % 23 < 3 ? 40
    : 190 + (((x + y) >> 6) % 40));
  const runs = [];
  for (let y = 0; y < rows; y++) {
    for (let x = 0, count; x < width; x += count) {
      for (count = 1; x + count < width && count < 255 && gray(x + count, y) === gray(x, y); count++);
      runs.push(count, gray(x, y));
    }
    runs.push(0, y + 1 < height ? 0 : 1);
  }
  const header = Buffer.alloc(14 + 40 + 1024);
  header.write('BM', 0, 'latin1');
  header.writeUInt32LE(header.length + runs.length, 2);
  header.writeUInt32LE(header.length, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(8, 28);
  header.writeUInt32LE(1, 30);  // RLE8
  header.writeUInt32LE(runs.length, 34);
  header.writeInt32LE(11811, 38);  // 300 dpi
  header.writeInt32LE(11811, 42);
  for (let level = 0; level < 256; level++) {
    header.fill(level, 54 + 4 * level, 57 + 4 * level);
  }
  return Buffer.concat([header, Buffer.from(runs)]);
}

function write_picture(name, bytes) {
  const path = join(scratch, name);
  writeFileSync(path, bytes);
  return path;
}

async function notice_text() {
  return page.$eval('#notice', (notice) => (notice.hidden ? null : notice.textContent));
}

test('an intact BMP, PNG and JPEG show their result, with no notice', async () => {
  const bmp = write_picture('scan.bmp', rle8_bmp());
  await set_mode(true);
  for (const path of [bmp, pictures.gray, pictures.jpeg]) {
    await open_picture(page, path);
    assert.equal(await notice_text(), null);
    assert.equal(await page.$eval('#message', (message) => message.classList.contains('error')), false);
    if (!path.endsWith('.jpg')) {
      await check_against_command(path);
    }
  }
  open_now = 'gray';
});

test('a file cut short shows no result and nothing to save, and says what it lacks', async () => {
  const png = readFileSync(pictures.gray);
  const jpeg = readFileSync(pictures.jpeg);
  const cut = [
    [write_picture('runs cut.bmp', rle8_bmp(40)), 'its runs end after 40 of its 1000 rows'],
    [write_picture('half.png', png.subarray(0, png.length / 2)), /its pixel data stops after \d+ of its 1000 rows/],
    [write_picture('no end.png', png.subarray(0, -12)), 'it ends before its IEND chunk'],
    [write_picture('half.jpg', jpeg.subarray(0, jpeg.length / 2)), 'it ends before its end-of-image marker'],
  ];
  for (const [path, lacking] of cut) {
    // Opened over a picture with its result.
    await open_picture(page, pictures.gray);
    const name = path.split('/').pop();
    await (await page.$('#file')).uploadFile(path);
    await page.waitForFunction((name) => document.querySelector('#message').classList.contains('error') &&
                                         document.querySelector('#message').textContent.startsWith(name),
                               {}, name);
    const message = await page.$eval('#message', (element) => element.textContent);
    assert.ok(message.startsWith(`${name} is cut short: `), message);
    assert.match(message, typeof lacking === 'string' ? new RegExp(lacking) : lacking);
    assert.deepEqual(await showing_nothing(), { drawn: false, save: true, command: false, error: true });
    assert.doesNotMatch(await page.$eval('#command', (code) => code.textContent), new RegExp(name));
    // The command line refuses it too, or says it is cut short (a JPEG).
    const run = spawnSync(program, ['-g', '--auto', '-o', join(scratch, 'cut.pbm'), path], { encoding: 'utf8' });
    assert.ok(run.status !== 0 || run.stderr.includes('is cut short'), run.stderr);
  }
  open_now = null;
});

test('a file whose end the page cannot check shows its result with a notice, until the next file', async () => {
  await open_picture(page, pictures.icon);
  assert.match(await notice_text(), /^The page cannot tell whether scan\.ico holds its whole image/);
  await open_picture(page, pictures.gray);
  open_now = 'gray';
  assert.equal(await notice_text(), null);
});

test('nothing is fetched from another origin', () => {
  const origin = `${server.origin}/`;
  assert.ok(requested.length > 0);
  const elsewhere = requested.filter((url) => !url.startsWith(origin) && !url.startsWith(`blob:${origin}`) &&
                                             !url.startsWith('data:'));
  assert.deepEqual(elsewhere, []);
  assert.deepEqual([...new Set(server.requests)].sort(), ['/', '/app.js', '/entrosplit.wasm', '/worker.js']);
});
