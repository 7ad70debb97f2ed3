// Serves the built page from dist/ on 127.0.0.1 with the program's content-security policy,
// completed as the desktop framework completes it: a hash for the inline script, a fresh style nonce.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2',
  '.png': 'image/png', '.webp': 'image/webp', '.svg': 'image/svg+xml',
};

// The maker's site, from the one file the page and the native configuration read.
export const SITE = JSON.parse(readFileSync(new URL('../../src/maker.json', import.meta.url), 'utf8')).site;

export function policy(scriptHashes, nonce) {
  return [
    "default-src 'self'",
    "img-src 'self' asset: data: http://asset.localhost",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    "font-src 'self' data:",
    `script-src 'self' ${scriptHashes.map((h) => `'sha256-${h}'`).join(' ')}`,
    `connect-src ipc: http://ipc.localhost ${SITE}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

const inlineScripts = (html) => [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

export async function serveDist(root) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://localhost');
    let path = decodeURIComponent(url.pathname);
    if (path === '/' || path.endsWith('/demo') || path.endsWith('/demo/')) path = '/index.html';
    const file = normalize(join(root, path));
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    try {
      let body = await readFile(file);
      const headers = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
      if (extname(file) === '.html') {
        const nonce = randomBytes(16).toString('base64');
        const html = body.toString('utf8').replace(/__QUINDLE_STYLE_NONCE__/g, nonce);
        const hashes = inlineScripts(html).map((s) => createHash('sha256').update(s, 'utf8').digest('base64'));
        headers['Content-Security-Policy'] = policy(hashes, nonce);
        body = Buffer.from(html, 'utf8');
      }
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}
