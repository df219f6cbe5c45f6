// Drags out of the real Standalone as a hand does: xdotool presses on the
// native grip laid over one of the page's drag grips, moves the pointer in
// small steps and releases it over the window of the GTK drop target.

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { waitFor } from '../journey/PageDriver.mjs';

const run = promisify(execFile);

/** Runs xdotool with the arguments and waits until it has sent its events. */
export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args.map(String), { timeout: 20000 });
  return stdout;
}

/** Every window on the display, with its name and its rectangle on the screen. */
export async function windowTree() {
  const { stdout } = await run('xwininfo', ['-root', '-tree'], { timeout: 20000, maxBuffer: 1 << 24 });
  const windows = [];
  for (const line of stdout.split('\n')) {
    const found = line.match(/^\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)):.*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/);
    if (!found) continue;
    const [, id, name, width, height, x, y] = found;
    windows.push({ id, name: name ?? '', x: Number(x), y: Number(y), width: Number(width), height: Number(height) });
  }
  return windows;
}

/**
 * The GTK 3 window that takes ("accept") or refuses ("refuse" while the
 * pointer moves, "refuse-at-end" after reading the data) file drops, 300 x 300
 * at (x, y), and what it reported.
 */
export class DropTarget {
  static async start(program, mode, { x, y, folder }) {
    const report = path.join(folder, `drop-target-${mode}-${Date.now()}.txt`);
    const child = spawn(program, [mode, String(x), String(y), report], { stdio: 'ignore' });
    const target = new DropTarget(child, report, { x, y });
    await waitFor(`the "${mode}" drop target's window`, () => target.lines().some((line) => line.startsWith('ready ')), { seconds: 60 });
    return target;
  }

  constructor(child, report, origin) {
    this.child = child;
    this.report = report;
    this.origin = origin;
    this.exited = new Promise((resolve) => child.once('exit', resolve));
  }

  lines() {
    return fs.existsSync(this.report) ? fs.readFileSync(this.report, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** The file paths of every drop it received, in order. */
  droppedPaths() {
    return this.lines().filter((line) => line.startsWith('dropped ')).flatMap((line) =>
      // The line holds the URI list with C escapes ("\r\n" between URIs).
      line.slice('dropped '.length).split(/\\r\\n|\\n/).filter(Boolean).map((uri) => {
        const address = new URL(uri);
        if (address.protocol !== 'file:') throw new Error(`the drop carried ${uri}, not a file address`);
        return decodeURIComponent(address.pathname);
      }));
  }

  centre() {
    return { x: this.origin.x + 150, y: this.origin.y + 150 };
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      await this.exited;
    }
  }
}

/** The screen position of the page's top-left corner: that of the page
    helper's window, the one of the page's size (the page fills it; its CSS
    pixels are the screen's). */
export async function pageOrigin(page) {
  const size = await page.run('return { width: innerWidth, height: innerHeight };');
  const pages = (await windowTree()).filter((window) =>
    window.name === 'quillark-webview' && window.width === size.width && window.height === size.height);
  if (pages.length !== 1) throw new Error(`${pages.length} page windows of ${size.width} x ${size.height} on the screen`);
  return { x: pages[0].x, y: pages[0].y, width: size.width, height: size.height };
}

/** Where on the screen the first element matching `selector` is: its box
    in the page, rounded as the page reports its grips, moved by the page's
    position. */
export async function screenBoxOf(page, selector) {
  const box = await page.run(`const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null; const r = e.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };`);
  if (!box || !(box.width > 0 && box.height > 0)) throw new Error(`nothing is shown at ${selector}`);
  const origin = await pageOrigin(page);
  return { ...box, x: origin.x + box.x, y: origin.y + box.y };
}

export const centreOf = (box) => ({ x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });

/**
 * Presses the left button at `from`, moves to `to` in `steps` small steps
 * (the first few short ones cross the drag threshold as a hand does) and
 * releases it there; `beforeRelease` runs while the button is still held
 * over `to`. Each step is a motion event of its own.
 */
export async function dragPointer(from, to, { steps = 24, pause = 15, beforeRelease = null } = {}) {
  await xdotool('mousemove', from.x, from.y);
  await xdotool('mousedown', 1);
  const points = [];
  for (const offset of [2, 4, 6, 8]) points.push({ x: from.x + offset, y: from.y });
  const start = points[points.length - 1];
  for (let i = 1; i <= steps; i++) {
    points.push({
      x: Math.round(start.x + ((to.x - start.x) * i) / steps),
      y: Math.round(start.y + ((to.y - start.y) * i) / steps),
    });
  }
  try {
    for (const point of points) {
      await xdotool('mousemove', point.x, point.y);
      await new Promise((resolve) => setTimeout(resolve, pause));
    }
    if (beforeRelease) await beforeRelease();
  } finally {
    await xdotool('mouseup', 1);
  }
}

/** A click (press and release without moving) at a point of the screen. */
export async function clickAt(point) {
  await xdotool('mousemove', point.x, point.y);
  await xdotool('click', 1);
}

/**
 * Waits until a window of exactly `box` (screen position and size, give or
 * take a pixel of rounding) is on the display: the native grip laid over an
 * element of the page. Answers it.
 */
export async function waitForWindowOver(box, what) {
  const near = (a, b) => Math.abs(a - b) <= 1;
  const sameSize = (window) => near(window.width, box.width) && near(window.height, box.height);
  let seen = [];
  return waitFor(what, async () => {
    const windows = (await windowTree()).filter(sameSize);
    seen = windows;
    return windows.find((window) => near(window.x, box.x) && near(window.y, box.y)) ?? null;
  }, { seconds: 30 }).catch((error) => {
    throw new Error(`${error.message}; windows of that size: ${JSON.stringify(seen)}`);
  });
}
