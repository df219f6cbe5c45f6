// Shared set-up of the browser tests: a server for the built page (with
// extra routes a test adds, such as the workspace's audio), a recording
// stand-in of the web view's backend, and Debian's Chromium.
import { createServer } from 'node:http'
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { createRequire } from 'node:module'

export const webuiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const distDir = path.join(webuiDir, 'dist')
export const resultsDir = path.join(webuiDir, 'test-results')
const chromiumPath = process.env.QUILLARK_CHROMIUM ?? '/usr/bin/chromium'
// QUILLARK_E2E_SLOWDOWN=N runs each page's scripts N times slower, as on a
// slow or busy machine, to show a test that holds only on a fast one.
const slowdown = Number(process.env.QUILLARK_E2E_SLOWDOWN) || 1

const contentTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
}

/**
 * Serves dist/ the way the plug-in's resource provider does: "/" is the page,
 * every other path a file under the root, nothing outside it. `routes` maps
 * further paths to {type, body}.
 */
export function serveDist(routes = {}) {
  const server = createServer(async (request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)
    const extra = routes[urlPath]
    if (extra != null) {
      response.writeHead(200, { 'Content-Type': extra.type }).end(extra.body)
      return
    }
    const relative = urlPath === '/' ? 'index.html' : urlPath.slice(1)
    const file = path.resolve(distDir, relative)
    if (!file.startsWith(distDir + path.sep)) {
      response.writeHead(404).end()
      return
    }
    try {
      const body = await readFile(file)
      const type = contentTypes[path.extname(file)] ?? 'application/octet-stream'
      response.writeHead(200, { 'Content-Type': type }).end(body)
    } catch {
      response.writeHead(404).end()
    }
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server))
  })
}

// Runs in the page before its scripts: a backend that records every emitted
// event and lets the test deliver native events. The drag-surface reports,
// which follow every render of a view, are kept apart in __surfaces.
function installRecordingBackend(initialisationData) {
  const listeners = new Map()
  let nextId = 1
  window.__sent = []
  window.__surfaces = []
  window.__JUCE__ = {
    initialisationData,
    backend: {
      emitEvent: (name, payload) => {
        const surface = name === 'dragHandles' || name === 'dropZones'
        ;(surface ? window.__surfaces : window.__sent).push({ name, payload })
        // A test that plays the native side hears every event as it is sent.
        if (!surface && typeof window.__native === 'function') window.__native(name, payload)
      },
      addEventListener: (name, handler) => {
        const id = nextId++
        if (!listeners.has(name)) listeners.set(name, new Map())
        listeners.get(name).set(id, handler)
        return [name, id]
      },
      removeEventListener: ([name, id]) => listeners.get(name)?.delete(id),
      // The native side hands payloads over as JSON text, as the real bridge does.
      emitByBackend: (name, payloadJson) => {
        const payload = JSON.parse(payloadJson)
        for (const handler of [...(listeners.get(name)?.values() ?? [])]) handler(payload)
      },
    },
  }
}

export const initialisationData = {
  pluginVersion: ['1.4.0'],
  pluginEnv: ['prod'],
  platform: ['linux'],
  layout: ['stacked'],
}

/** Starts the server and a fresh Chromium profile; returns {baseUrl, context, close}. */
export async function startBrowser(routes = {}) {
  await readFile(path.join(distDir, 'index.html')).catch(() => {
    throw new Error('no built page: run "npm run build" first')
  })
  const server = await serveDist(routes)
  const baseUrl = `http://127.0.0.1:${server.address().port}/`
  const profileDir = await mkdtemp(path.join(tmpdir(), 'quillark-chromium-'))
  // A fresh profile each run, so no earlier state or cache plays a part.
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 760, height: 800 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  })
  await mkdir(resultsDir, { recursive: true })
  return {
    baseUrl,
    context,
    close: async () => {
      await context.close()
      await new Promise((resolve) => server.close(resolve))
      await rm(profileDir, { recursive: true, force: true })
    },
  }
}

/**
 * Opens the page, with or without the recording backend; `beforeLoad` (page)
 * runs before the page loads (to expose a native stand-in or a clock).
 */
export async function openPage(browser, { backend = true, beforeLoad } = {}) {
  const page = await browser.context.newPage()
  const problems = []
  const consoleLines = []
  page.on('pageerror', (error) => problems.push(error.message))
  page.on('console', (message) => {
    consoleLines.push(message.text())
    if (message.type() === 'error') problems.push(message.text())
  })
  if (backend) await page.addInitScript(installRecordingBackend, initialisationData)
  if (beforeLoad != null) await beforeLoad(page)
  if (slowdown > 1) {
    const session = await page.context().newCDPSession(page)
    await session.send('Emulation.setCPUThrottlingRate', { rate: slowdown })
  }
  await page.goto(browser.baseUrl)
  await page.waitForSelector('[data-screen]')
  // The page reports its first drawn frame a frame or two after it shows,
  // however slowly it draws: once that is sent, whatever a test does next
  // is all that the page sends. (A test that runs the page's clock itself
  // decides when its frames come.)
  const ownFrames = () => /\[native code\]/.test(String(window.requestAnimationFrame))
  if (backend && (await page.evaluate(ownFrames))) await waitForEvent(page, 'firstPaint')
  return { page, problems, consoleLines }
}

/**
 * What `read()` gives once `accepted` takes it, or what it gave last once
 * `timeout` ms have passed: for a state the page reaches in its own time,
 * however slowly it draws. The test asserts on what it returns, so that a
 * state never reached fails with what was last read.
 */
export async function readUntil(read, accepted, { timeout = 30000 } = {}) {
  const deadline = Date.now() + timeout
  for (;;) {
    const value = await read()
    if (accepted(value) || Date.now() >= deadline) return value
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

/**
 * Gives the page's window `size` and waits until the page has heard of it:
 * its "resize" event runs with the next frame drawn, which on a busy machine
 * comes after the test's next steps, so what the page does on a resize
 * (closing a tooltip, laying out again) would otherwise land among them.
 */
export async function resizeWindow(page, size) {
  const changes = await page.evaluate(({ width, height }) => {
    if (window.innerWidth === width && window.innerHeight === height) return false
    window.__resized = false
    window.addEventListener('resize', () => (window.__resized = true), { once: true })
    return true
  }, size)
  await page.setViewportSize(size)
  if (changes) await page.waitForFunction(() => window.__resized)
}

/**
 * Seconds of audio a test plays while it reads what playing shows: longer
 * than every wait of a test (30 s at most each) and the moves between them,
 * so that playback never ends on its own before the test is done with it.
 */
export const longPlaySeconds = 120

const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js')

/**
 * What axe-core finds critical or serious on the page as it is now, every
 * rule it has on (the target size of WCAG 2.2 among them): [{id, impact,
 * nodes: [{target, summary}]}], once the page's colour transitions are over.
 * With `only` (rule ids), what those rules find, of any impact.
 * Its script is put into the page on first use.
 */
export async function axeViolations(page, { only = null } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.addScriptTag({ path: axeScript })
  }
  return page.evaluate(async (rules) => {
    // Colours read halfway through a transition are neither state's.
    const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition)
    await Promise.all(transitions.map((transition) => transition.finished.catch(() => {})))
    const { violations } = await window.axe.run(document, {
      ...(rules != null ? { runOnly: rules } : { rules: { 'target-size': { enabled: true } } }),
      resultTypes: ['violations'],
    })
    return violations
      .filter((found) => rules != null || found.impact === 'critical' || found.impact === 'serious')
      .map((found) => ({
        id: found.id,
        impact: found.impact,
        nodes: found.nodes.map((node) => ({
          target: node.target.join(' '),
          summary: node.failureSummary,
        })),
      }))
  }, only)
}

/**
 * Waits until the button of `selector` shows that it is busy (`busy`) or no
 * longer, and the page has been drawn so: the browser moves the focus off a
 * control that can no longer have it when it next draws the page.
 */
export async function busyShown(page, selector, busy = true) {
  await page.waitForFunction(
    ([target, wanted]) => {
      const button = document.querySelector(target)
      const shown = button.disabled || button.getAttribute('aria-disabled') === 'true'
      return shown === wanted
    },
    [selector, busy],
  )
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  )
}

export const sentEvents = (page) => page.evaluate(() => window.__sent)
export const surfaceEvents = (page) => page.evaluate(() => window.__surfaces)
export const sentNames = (page) => page.evaluate(() => window.__sent.map((event) => event.name))

/**
 * The payload of the latest sent event of that name that `predicate` accepts,
 * once there is one; fails after `timeout` ms naming the events it saw.
 */
export async function waitForEvent(page, name, predicate = () => true, { timeout = 30000 } = {}) {
  const deadline = Date.now() + timeout
  for (;;) {
    const sent = await sentEvents(page)
    const found = sent.filter((event) => event.name === name && predicate(event))
    if (found.length > 0) return found.at(-1).payload
    if (Date.now() >= deadline) {
      const sameName = sent.filter((event) => event.name === name)
      throw new Error(
        `no accepted "${name}" event within ${timeout} ms; sent: ` +
          `${sent.map((event) => event.name).join(', ') || 'nothing'}` +
          (sameName.length > 0
            ? `; the "${name}" payloads: ${sameName.map((e) => JSON.stringify(e.payload)).join(' ')}`
            : ''),
      )
    }
    await page.waitForTimeout(20)
  }
}

/**
 * Hovers `target` until the page's tooltip shows, and returns the tooltip.
 * On a busy machine the page may still lay the target out again under a
 * pointer that arrived first, and a pointer that never entered shows
 * nothing: it leaves and comes back, for `timeout` ms at the most.
 */
export async function hoverForTooltip(page, target, { timeout = 30000 } = {}) {
  const tooltip = page.locator('[data-test="tooltip"]')
  const deadline = Date.now() + timeout
  // Each try waits longer, for a page that draws slowly.
  for (let wait = 1000; ; wait = Math.min(2 * wait, 8000)) {
    await page.mouse.move(0, 0)
    await target.hover()
    try {
      await tooltip.waitFor({ timeout: wait })
      return tooltip
    } catch (error) {
      if (Date.now() > deadline) throw error
    }
  }
}

/** A MIDI file of three notes over two beats, 96 ticks per beat. */
export const threeNoteMelody = Buffer.from([
  ...Buffer.from('MThd'),
  ...[0, 0, 0, 6, 0, 0, 0, 1, 0, 96],
  ...Buffer.from('MTrk'),
  ...[0, 0, 0, 24],
  ...[0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x00, 0x90, 64, 100],
  ...[0x30, 0x80, 64, 0, 0x00, 0x90, 67, 100, 0x60, 0x80, 67, 0],
])

/** The routes of a melody of `threeNoteMelody` and its rendering. */
export const melodyRoutes = {
  '/melody/m.mid': { type: 'audio/midi', body: threeNoteMelody },
  '/melody/m.wav': { type: 'audio/wav', body: sineWav(1.1, 8000, 262) },
}

/** The service's plans as a signed-in account carries them. */
export const plans = [
  { name: 'Basic', type: 'basic', priceId: '', price: 0, tokenAllowance: 100, interval: 'daily' },
  {
    name: 'Plus',
    type: 'plus',
    priceId: 'price_plus',
    price: 10,
    tokenAllowance: 5000,
    interval: 'monthly',
  },
  {
    name: 'Pro',
    type: 'pro',
    priceId: 'price_pro',
    price: 30,
    tokenAllowance: 20000,
    interval: 'monthly',
  },
]

/**
 * `count` result sets ("set-1", "set-2" …), each with one ready track of
 * every name in `names`; track n of set s has the id 10 × s + n and the key
 * "set-s-track-u<id>". `extra` fields go on every track.
 */
export function resultSets(count, names, extra = {}) {
  return Array.from({ length: count }, (_, s) => {
    const id = `set-${s + 1}`
    const tracks = names.map((name, n) => {
      const trackId = 10 * (s + 1) + n
      return {
        id: trackId,
        ready: true,
        failed: false,
        name,
        label: name,
        variation: 1,
        source: `${name}.wav`,
        durationSeconds: 3,
        startSeconds: 0,
        uri: `s3://bucket/${trackId}.wav`,
        uuid: `u${trackId}`,
        key: `${id}-track-u${trackId}`,
        ...extra,
      }
    })
    return { id, number: s + 1, contextMix: null, tracks }
  })
}

/**
 * The "auth" payload of a signed-in account on the Plus plan, speaking
 * `language`, with the plans and a top-up pack; `extra` fields over them.
 */
export function subscribedAccount(language = 'en', extra = {}) {
  return {
    status: 'signedIn',
    user: {
      username: 'Ada',
      email: 'ada@example.com',
      tokenBalance: 12500,
      languageId: language,
      userSubscription: { status: 'active', pricingId: 'price_plus' },
    },
    plans,
    topUps: [{ priceId: 'price_100', tokenAmount: 100, price: 1.5, bonusToken: 0 }],
    ...extra,
  }
}

/** A liked library item numbered `n`, with `extra` fields over the usual ones. */
export function likedItem(n, extra = {}) {
  return {
    uuid: `u${n}`,
    uri: `s3://bucket/${n}.wav`,
    displayName: `Groove ${n}`,
    duration: 4,
    bpm: 96,
    key: 'F# min',
    liked: true,
    ...extra,
  }
}

/** Opens the settings view and answers its diagnostics with the log file and `environment`. */
export async function openSettings(page, environment = ['Quillark 1.4.0']) {
  await page.locator('[data-test="tab-settings"]').click()
  await page.locator('[data-test="settings-view"]').waitFor()
  await deliver(page, 'diagnostics', {
    logLevel: 'debug',
    logFile: '/home/ada/.local/state/Quillark/logs/quillark.log',
    lastArchive: '',
    environment,
  })
}

/** Signs in, opens the library and gives its first request for the liked tab. */
export async function openLibrary(page) {
  await signIn(page)
  await page.locator('[data-test="tab-library"]').click()
  return waitForEvent(page, 'libraryPage', (e) => e.payload.tab === 'liked')
}

/** Answers the liked tab's page `request` with `items`, the whole list. */
export function answerLiked(page, request, items) {
  return deliver(page, 'library', {
    requestId: request.requestId,
    tab: 'liked',
    items,
    page: 1,
    hasMore: false,
    total: items.length,
  })
}

/** Signs in, opens the library and answers its liked tab with `items`. */
export async function openLikedLibrary(page, items) {
  await answerLiked(page, await openLibrary(page), items)
  await page
    .locator('[data-test="library-row"]')
    .nth(items.length - 1)
    .waitFor()
}

/** Delivers one native event to the page's listeners. */
export function deliver(page, name, payload) {
  return page.evaluate(
    ([eventName, json]) => window.__JUCE__.backend.emitByBackend(eventName, json),
    [name, JSON.stringify(payload)],
  )
}

/**
 * The platform fonts that drew the text inside the first element matching
 * `selector`, as the browser reports them: [{familyName, glyphCount, ...}].
 * Text in the DOM says nothing of this: a character no font has still sits
 * there, drawn as an empty box.
 */
export async function platformFonts(page, selector) {
  const session = await page.context().newCDPSession(page)
  try {
    await session.send('DOM.enable')
    await session.send('CSS.enable')
    const { root } = await session.send('DOM.getDocument', { depth: 0 })
    const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector })
    const { fonts } = await session.send('CSS.getPlatformFontsForNode', { nodeId })
    return fonts
  } finally {
    await session.detach()
  }
}

/**
 * The contrast ratio of the text of every element inside `selector` that
 * holds text of its own and is not disabled: [{text, ratio}]. The background
 * is the element's own laid over its ancestors' up to the first opaque one;
 * colours in any CSS notation are read back through a canvas.
 */
export function textContrasts(page, selector) {
  return page.evaluate((rootSelector) => {
    const canvas = document.createElement('canvas')
    canvas.width = canvas.height = 1
    const paint = canvas.getContext('2d', { willReadFrequently: true })
    function rgba(css) {
      paint.clearRect(0, 0, 1, 1)
      paint.fillStyle = css
      paint.fillRect(0, 0, 1, 1)
      const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data
      return [r, g, b, a / 255]
    }
    const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]))
    function luminance(colour) {
      const [r, g, b] = colour.map((v) => {
        const c = v / 255
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
      })
      return 0.2126 * r + 0.7152 * g + 0.0722 * b
    }
    function background(element) {
      const layers = []
      for (let node = element; node != null; node = node.parentElement) {
        const colour = rgba(getComputedStyle(node).backgroundColor)
        if (colour[3] > 0) layers.push(colour)
        if (colour[3] >= 1) break
      }
      return layers.reduceRight((under, top) => over(top, under), [0, 0, 0])
    }
    const ownText = (element) =>
      [...element.childNodes]
        .filter((node) => node.nodeType === Node.TEXT_NODE)
        .map((node) => node.textContent.trim())
        .join(' ')
        .trim()
    const root = document.querySelector(rootSelector)
    return [...root.querySelectorAll('*')]
      .filter((element) => ownText(element) !== '' && element.closest(':disabled') == null)
      .filter((element) => element.getClientRects().length > 0)
      .map((element) => {
        const back = background(element)
        const text = over(rgba(getComputedStyle(element).color), back)
        const [light, dark] = [luminance(text), luminance(back)].sort((a, b) => b - a)
        return {
          text: ownText(element),
          ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100,
        }
      })
  }, selector)
}

export async function signIn(page) {
  await deliver(page, 'auth', {
    status: 'signedIn',
    user: { username: 'Ada', email: 'ada@example.com', tokenBalance: 12500, languageId: 'en' },
  })
  await page.locator('[data-screen="main"]').waitFor()
}

/** A mono 16-bit WAV of a sine tone. */
export function sineWav(seconds, rate = 8000, frequency = 220) {
  const samples = Math.round(seconds * rate)
  const buffer = Buffer.alloc(44 + samples * 2)
  buffer.write('RIFF', 0)
  buffer.writeUInt32LE(36 + samples * 2, 4)
  buffer.write('WAVEfmt ', 8)
  buffer.writeUInt32LE(16, 16)
  buffer.writeUInt16LE(1, 20)
  buffer.writeUInt16LE(1, 22)
  buffer.writeUInt32LE(rate, 24)
  buffer.writeUInt32LE(rate * 2, 28)
  buffer.writeUInt16LE(2, 32)
  buffer.writeUInt16LE(16, 34)
  buffer.write('data', 36)
  buffer.writeUInt32LE(samples * 2, 40)
  for (let i = 0; i < samples; i++) {
    const value = Math.sin((2 * Math.PI * frequency * i) / rate) * 0.6 * 32767
    buffer.writeInt16LE(Math.round(value), 44 + i * 2)
  }
  return buffer
}
