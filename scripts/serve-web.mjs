#!/usr/bin/env node
// Static server over web/ for the browser journeys: answers like the program's
// content scheme (GET and HEAD alike, 404 with an empty body, same content types).
// Listens on 127.0.0.1; prints "listening http://127.0.0.1:<port>" once ready.
//   node scripts/serve-web.mjs [--port N] [--root DIR]
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_ROOT = path.resolve(here, '..', 'web');

const EXTENSION_TYPES = {
  css: 'text/css', less: 'text/css', sass: 'text/css', styl: 'text/css',
  csv: 'text/csv', html: 'text/html', ico: 'image/vnd.microsoft.icon',
  js: 'text/javascript', mjs: 'text/javascript', json: 'application/json',
  jsonld: 'application/ld+json', mp4: 'video/mp4', bin: 'application/octet-stream',
  rtf: 'application/rtf', svg: 'image/svg+xml', txt: 'text/plain',
};

function startsWith(bytes, text, at = 0) {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

function sniff(bytes) {
  if (startsWith(bytes, 'wOF2') || startsWith(bytes, 'wOFF')) return 'application/font-woff';
  if (startsWith(bytes, 'RIFF') && startsWith(bytes, 'WAVE', 8)) return 'audio/x-wav';
  if (startsWith(bytes, 'ID3') || (bytes.length > 1 && bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0)) return 'audio/mpeg';
  if (bytes.length > 4 && bytes[0] === 0 && bytes[1] === 1 && bytes[2] === 0 && bytes[3] === 0) return 'application/font-sfnt';
  if (startsWith(bytes, '\x89PNG')) return 'image/png';
  const head = Buffer.from(bytes.subarray(0, 64)).toString('latin1').trimStart().toLowerCase();
  if (head.startsWith('<!doctype html') || head.startsWith('<html')) return 'text/html';
  return null;
}

// The content type the program sends for a requested name and the file's bytes.
export function contentTypeFor(name, bytes) {
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? null : name.slice(dot + 1).toLowerCase();
  if (ext !== 'svg') {
    const sniffed = sniff(bytes);
    if (sniffed) return sniffed;
  }
  if (ext === null) return 'application/octet-stream';
  return EXTENSION_TYPES[ext] || 'text/html';
}

// Maps a URL path to a file under root, or null: the name, name.html, name/index.html.
export function resolveWebFile(root, urlPath) {
  let p = urlPath.split(/[?#]/)[0];
  if (p.endsWith('/')) p = p.slice(0, -1);
  try { p = decodeURIComponent(p); } catch { return null; }
  let name = p.startsWith('/') ? p.slice(1) : p;
  if (name === '') name = 'index.html';
  for (const candidate of [name, name + '.html', name + '/index.html']) {
    const full = path.resolve(root, candidate);
    if (full !== root && !full.startsWith(root + path.sep)) return null;
    try {
      if (fs.statSync(full).isFile()) return { name, full };
    } catch { /* try the next form */ }
  }
  return null;
}

export function createWebServer(root = WEB_ROOT) {
  return http.createServer((req, res) => {
    const found = resolveWebFile(root, req.url || '/');
    if (!found) {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
      return;
    }
    const bytes = fs.readFileSync(found.full);
    res.writeHead(200, {
      'Content-Type': contentTypeFor(found.name, bytes),
      'Content-Length': bytes.length,
    });
    res.end(req.method === 'HEAD' ? undefined : bytes);
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const opt = (flag, dflt) => { const i = args.indexOf(flag); return i >= 0 ? args[i + 1] : dflt; };
  const root = path.resolve(opt('--root', WEB_ROOT));
  const server = createWebServer(root);
  server.listen(Number(opt('--port', 0)), '127.0.0.1', () => {
    console.log(`listening http://127.0.0.1:${server.address().port}`);
  });
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
