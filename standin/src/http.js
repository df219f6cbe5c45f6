// Small HTTP helpers: a router with path parameters, body reading with a
// size limit, and the answer writers every route uses.

export class HttpError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

export class Router {
  constructor() {
    this.routes = [];
  }

  /** pattern: "/users/user/:id"; a trailing "*" takes the rest of the path. */
  add(method, pattern, handler) {
    const names = [];
    const source = pattern
      .split('/')
      .map((part) => {
        if (part === '*') {
          names.push('rest');
          return '(.+)';
        }
        if (part.startsWith(':')) {
          names.push(part.slice(1));
          return '([^/]+)';
        }
        return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      })
      .join('/');
    this.routes.push({ method, regex: new RegExp(`^${source}$`), names, handler });
    return this;
  }

  get(p, h) { return this.add('GET', p, h); }
  post(p, h) { return this.add('POST', p, h); }
  put(p, h) { return this.add('PUT', p, h); }
  delete(p, h) { return this.add('DELETE', p, h); }

  /** The route for a method and path: {handler, params}, {wrongMethod} or null. */
  match(method, path) {
    let pathKnown = false;
    for (const route of this.routes) {
      const found = route.regex.exec(path);
      if (!found) continue;
      pathKnown = true;
      if (route.method !== method) continue;
      const params = {};
      try {
        route.names.forEach((name, i) => {
          params[name] = decodeURIComponent(found[i + 1]);
        });
      } catch {
        throw new HttpError(400, 'The path is not correctly escaped.');
      }
      return { handler: route.handler, params };
    }
    return pathKnown ? { wrongMethod: true } : null;
  }
}

/** Reads the whole request body; refuses more than `limit` bytes with 413. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'] ?? 0);
    if (declared > limit) {
      reject(new HttpError(413, `The body is larger than ${limit} bytes.`));
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, `The body is larger than ${limit} bytes.`));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

/** Parses a JSON request body; anything else is a 400 (or 415 without the JSON content type). */
export async function readJson(req, limit = 1024 * 1024) {
  const type = String(req.headers['content-type'] ?? '');
  if (!type.toLowerCase().startsWith('application/json')) {
    throw new HttpError(415, 'The body must be sent as application/json.');
  }
  const text = (await readBody(req, limit)).toString('utf8');
  try {
    const value = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      throw new Error('not an object');
    }
    return value;
  } catch {
    throw new HttpError(400, 'The body is not a JSON object.');
  }
}

export function send(res, status, body, type, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const data = Buffer.isBuffer(body) ? body : Buffer.from(String(body), 'utf8');
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': data.length, ...headers });
  res.end(data);
}

export function sendJson(res, status, value, headers = {}) {
  send(res, status, JSON.stringify(value), 'application/json; charset=utf-8', headers);
}

export function sendHtml(res, status, html) {
  send(res, status, html, 'text/html; charset=utf-8', {
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'",
  });
}

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** A minimal page in the stand-in's own look, for the browser-facing pages. */
export function page(title, bodyHtml) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font-family:sans-serif;background:#15151a;color:#eee;max-width:36em;margin:4em auto;line-height:1.5}
button{font-size:1em;padding:.4em 1.2em;margin-right:.6em}code{font-size:1.4em;letter-spacing:.1em}
.note{color:#999;font-size:.9em}</style></head><body><h1>${escapeHtml(title)}</h1>${bodyHtml}
<p class="note">Quillark local stand-in service: nothing here is real, no money moves.</p></body></html>`;
}

/** Reads an application/x-www-form-urlencoded body of a local page's form. */
export async function readForm(req) {
  const text = (await readBody(req, 64 * 1024)).toString('utf8');
  return Object.fromEntries(new URLSearchParams(text));
}
