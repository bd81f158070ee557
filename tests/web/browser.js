// What the page's test and its screenshot share: the page's folder served
// on 127.0.0.1 as any static host would serve it, and Debian's Chromium,
// headless, with no connection of its own to the network.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const web_folder = new URL('../../web/', import.meta.url).pathname;

// Resolves to { http, origin, requests }: the server, its address and the
// paths asked for.
export function serve(folder = web_folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const requests = [];
  const http = createServer((request, response) => {
    requests.push(request.url);
    const name = new URL(request.url, 'http://localhost').pathname.replace(/\/$/, '/index.html');
    try {
      const body = readFileSync(join(folder, name.replace(/^\/+/, '')));
      response.writeHead(200, { 'Content-Type': types[extname(name)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => http.listen(0, '127.0.0.1', () =>
    resolve({ http, origin: `http://127.0.0.1:${http.address().port}`, requests })));
}

// Chromium (CHROMIUM, else chromium on PATH), or Firefox when FIREFOX names
// one, as a check by hand that the page works there too.
export function launch_browser(viewport) {
  if (process.env.FIREFOX) {
    return puppeteer.launch({ browser: 'firefox', executablePath: process.env.FIREFOX, headless: true,
                              defaultViewport: viewport });
  }
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  // Chromium starts as root only without its sandbox; users run it with.
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  const executablePath = process.env.CHROMIUM ??
    execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return puppeteer.launch({ executablePath, headless: true, args, defaultViewport: viewport });
}

// Opens a picture with the page's file field and waits for its first
// result: the command line names the file once it is open.
export async function open_picture(page, path) {
  const input = await page.$('#file');
  await input.uploadFile(path);
  const name = path.split('/').pop();
  await page.waitForFunction((name) => document.querySelector('#command').textContent.includes(name) &&
                                       document.querySelector('#result').getAttribute('aria-busy') === 'false' &&
                                       document.querySelector('#message').textContent.includes('gray threshold'),
                             {}, name);
}
