// Drives the real page inside the Standalone's web view helper through the
// test builds' driver socket: each call runs the body of an async function in
// the page and resolves with what it returns.

import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export async function waitFor(what, condition, { seconds = 60, every = 100 } = {}) {
  const end = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) {
      throw new Error(`timed out after ${seconds} s waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

export class PageDriver {
  constructor(socket) {
    this.socket = socket;
    this.buffer = '';
    this.waiting = [];
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      this.buffer += chunk;
      let newline;
      while ((newline = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, newline);
        this.buffer = this.buffer.slice(newline + 1);
        this.waiting.shift()?.resolve(line);
      }
    });
    const failAll = (error) => {
      for (const waiter of this.waiting.splice(0)) waiter.reject(error);
    };
    socket.on('error', failAll);
    socket.on('close', () => failAll(new Error('the page helper closed the driver connection')));
  }

  /** Connects to the helper whose process id is in the socket's name. */
  static async connect(folder, { seconds = 90, except = [] } = {}) {
    const socketPath = await waitFor('the page helper\'s driver socket', () => {
      const names = fs.readdirSync(folder).filter((name) => /^page-\d+\.sock$/.test(name) && !except.includes(name));
      return names.length > 0 ? path.join(folder, names[0]) : null;
    }, { seconds });
    const socket = await new Promise((resolve, reject) => {
      const connection = net.createConnection(socketPath, () => resolve(connection));
      connection.once('error', reject);
    });
    const driver = new PageDriver(socket);
    driver.socketName = path.basename(socketPath);
    return driver;
  }

  /** Runs `body` (the body of an async function) in the page. */
  run(body) {
    const line = body.replace(/\n/g, ' ');
    return new Promise((resolve, reject) => {
      this.waiting.push({
        resolve: (answer) => {
          const parsed = JSON.parse(answer);
          if (parsed.ok) resolve(parsed.value);
          else reject(new Error(`the page says: ${parsed.error}`));
        },
        reject,
      });
      this.socket.write(`${line}\n`);
    });
  }

  /** The trimmed text of the first element matching `selector`, or null. */
  text(selector) {
    return this.run(`const e = document.querySelector(${JSON.stringify(selector)}); return e ? e.textContent.trim() : null;`);
  }

  exists(selector) {
    return this.run(`return document.querySelector(${JSON.stringify(selector)}) !== null;`);
  }

  /** Clicks the first element matching `selector` as a user's click would reach it. */
  async click(selector) {
    const clicked = await this.run(`const e = document.querySelector(${JSON.stringify(selector)});
      if (!e || e.disabled) return false; e.click(); return true;`);
    if (!clicked) throw new Error(`nothing to click at ${selector}`);
  }

  /** Whether the first canvas matching `selector` has a pixel drawn on it. */
  drawn(selector) {
    return this.run(`const c = document.querySelector(${JSON.stringify(selector)});
      if (!c || !(c.width > 0 && c.height > 0)) return false;
      const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
      return false;`);
  }

  /** Types `text` into the field at `selector`, then presses Enter when asked, as a user would. */
  async type(selector, text, { enter = true } = {}) {
    const typed = await this.run(`const e = document.querySelector(${JSON.stringify(selector)});
      if (!e || e.disabled) return false; e.focus(); e.value = ${JSON.stringify(text)};
      e.dispatchEvent(new Event('input', { bubbles: true }));
      if (${enter}) e.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      return true;`);
    if (!typed) throw new Error(`nothing to type into at ${selector}`);
  }

  /** Picks `value` in the list at `selector`, as a user would. */
  async choose(selector, value) {
    const chosen = await this.run(`const e = document.querySelector(${JSON.stringify(selector)});
      if (!e || e.disabled) return false; e.value = ${JSON.stringify(value)};
      if (e.value !== ${JSON.stringify(value)}) return false;
      e.dispatchEvent(new Event('change', { bubbles: true }));
      return true;`);
    if (!chosen) throw new Error(`cannot choose ${value} at ${selector}`);
  }

  /** The value of the first form field matching `selector`, or null. */
  value(selector) {
    return this.run(`const e = document.querySelector(${JSON.stringify(selector)}); return e ? e.value : null;`);
  }

  close() {
    this.socket.end();
  }
}
