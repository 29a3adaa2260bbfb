// Reads the desktop stream (/live: an endless body of parts, each a header with its Content-Type
// and Content-Length, JPEG pictures and 8 kHz mu-law sound blocks) off the page's main thread and
// hands the page decoded pictures and raw sound. The body is read as it streams in, and a part
// is handed on as soon as its last byte is here.
//
// Messages in:  {url}: the stream's absolute address; the worker connects and keeps connecting.
// Messages out: {type: 'picture', bitmap, dropped}  a decoded picture (transferred), and how
//                                                   many were skipped since the last one
//               {type: 'sound', bytes}              one block of mu-law bytes (transferred)
//               {type: 'connection', state, detail, retryMs}
//                 state: 'connecting' | 'open' | 'waiting' (before a retry) | 'refused' (401)
'use strict';

const MAX_HEADER = 4096;               // bytes of one part header
const MAX_BODY = 32 * 1024 * 1024;     // bytes of one part body
const STALL_MS = 10000;                // no bytes for this long: the connection is dead
const RETRY_FIRST_MS = 500;
const RETRY_MAX_MS = 10000;

// Splits the body of a multipart response into parts. Every part must carry a Content-Length
// (ours always do), so bodies are never searched for the boundary.
class PartReader {
  constructor(onPart) {
    this.onPart = onPart;
    this.buffer = new Uint8Array(1 << 16);
    this.start = 0;     // first unread byte
    this.end = 0;       // one past the last byte received
    this.part = null;   // {type, length} while its body is awaited
  }

  push(chunk) {
    this.append(chunk);
    while (this.next()) {}
  }

  append(chunk) {
    if (this.end + chunk.length > this.buffer.length) {
      const needed = this.end - this.start + chunk.length;
      const grown = needed > this.buffer.length / 2
        ? new Uint8Array(Math.max(needed * 2, this.buffer.length)) : this.buffer;
      grown.set(this.buffer.subarray(this.start, this.end));
      this.buffer = grown;
      this.end -= this.start;
      this.start = 0;
    }
    this.buffer.set(chunk, this.end);
    this.end += chunk.length;
  }

  // Takes one header or one body off the buffer; false when more bytes are needed.
  next() {
    if (this.part) {
      if (this.end - this.start < this.part.length) return false;
      const body = this.buffer.slice(this.start, this.start + this.part.length);
      this.start += this.part.length;
      const type = this.part.type;
      this.part = null;
      this.onPart(type, body);
      return true;
    }
    const headerEnd = this.findHeaderEnd();
    if (headerEnd < 0) {
      if (this.end - this.start > MAX_HEADER) throw new Error('part header too long');
      return false;
    }
    const text = new TextDecoder('latin1').decode(this.buffer.subarray(this.start, headerEnd));
    this.start = headerEnd + 4;
    this.part = parseHeader(text);
    return true;
  }

  // Index of the next CR LF CR LF that ends a header (skipping the CR LF that ends a body).
  findHeaderEnd() {
    const b = this.buffer;
    let i = this.start;
    while (i + 1 < this.end && b[i] === 13 && b[i + 1] === 10) i += 2;
    this.start = i;
    const limit = Math.min(this.end, this.start + MAX_HEADER + 4);
    for (; i + 3 < limit; i++) {
      if (b[i] === 13 && b[i + 1] === 10 && b[i + 2] === 13 && b[i + 3] === 10) return i;
    }
    return -1;
  }
}

function parseHeader(text) {
  const lines = text.split('\r\n');
  if (!lines[0].startsWith('--')) throw new Error('no boundary before a part');
  let type = '', length = -1;
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    const name = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    if (name === 'content-type') type = value.toLowerCase();
    if (name === 'content-length' && /^\d{1,9}$/.test(value)) length = Number(value);
  }
  if (length < 0 || length > MAX_BODY) throw new Error('part without a usable Content-Length');
  return {type, length};
}

// Pictures: at most one decode at a time; a picture that arrives meanwhile waits, and a newer
// one replaces it, so a slow machine shows the newest picture instead of falling behind.
const pictures = {decoding: false, waiting: null, dropped: 0};

function onPicture(bytes) {
  if (pictures.decoding) {
    if (pictures.waiting) pictures.dropped++;
    pictures.waiting = bytes;
    return;
  }
  decode(bytes);
}

async function decode(bytes) {
  pictures.decoding = true;
  try {
    const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/jpeg'}));
    postMessage({type: 'picture', bitmap, dropped: pictures.dropped}, [bitmap]);
    pictures.dropped = 0;
  } catch (error) {
    pictures.dropped++;  // a picture that does not decode is skipped
  }
  pictures.decoding = false;
  const next = pictures.waiting;
  pictures.waiting = null;
  if (next) decode(next);
}

function onPart(type, body) {
  if (type === 'image/jpeg') onPicture(body);
  else if (type === 'audio/basic') postMessage({type: 'sound', bytes: body}, [body.buffer]);
}

function report(state, detail = '', retryMs = 0) {
  postMessage({type: 'connection', state, detail, retryMs});
}

// One connection: resolves when the stream ends; true when it delivered any part.
async function readStream(url) {
  const abort = new AbortController();
  let watchdog = setTimeout(() => abort.abort(), STALL_MS);
  let delivered = false;
  const reader = new PartReader((type, body) => { delivered = true; onPart(type, body); });
  try {
    const response = await fetch(url, {cache: 'no-store', signal: abort.signal});
    if (response.status === 401) return {delivered, refused: true};
    if (!response.ok || !response.body) throw new Error('HTTP ' + response.status);
    report('open');
    const body = response.body.getReader();
    for (;;) {
      const {done, value} = await body.read();
      if (done) throw new Error('the stream ended');
      clearTimeout(watchdog);
      watchdog = setTimeout(() => abort.abort(), STALL_MS);
      reader.push(value);
    }
  } catch (error) {
    return {delivered, detail: abort.signal.aborted ? 'no data for 10 s' : String(error.message)};
  } finally {
    clearTimeout(watchdog);
    abort.abort();
  }
}

async function run(url) {
  let retryMs = RETRY_FIRST_MS;
  for (;;) {
    report('connecting');
    const result = await readStream(url);
    if (result.delivered) retryMs = RETRY_FIRST_MS;
    report(result.refused ? 'refused' : 'waiting', result.detail || '', retryMs);
    await new Promise((resolve) => setTimeout(resolve, retryMs));
    retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
  }
}

let started = false;
onmessage = (event) => {
  if (started || !event.data || typeof event.data.url !== 'string') return;
  started = true;
  run(event.data.url);
};
