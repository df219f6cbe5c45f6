// End-to-end checks of the built page in Debian's Chromium: the page boots
// from dist/ with a recording stand-in of the web view's backend injected
// before any script runs, or with no backend at all.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const webuiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const distDir = path.join(webuiDir, 'dist')
const resultsDir = path.join(webuiDir, 'test-results')
const chromiumPath = process.env.QUILLARK_CHROMIUM ?? '/usr/bin/chromium'

const contentTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
}

// Serves dist/ the way the plug-in's resource provider does: "/" is the page,
// every other path a file under the root, nothing outside it.
function serveDist() {
  const server = createServer(async (request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)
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
// event and lets the test deliver native events.
function installRecordingBackend(initialisationData) {
  const listeners = new Map()
  let nextId = 1
  window.__sent = []
  window.__JUCE__ = {
    initialisationData,
    backend: {
      emitEvent: (name, payload) => window.__sent.push({ name, payload }),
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

const initialisationData = {
  pluginVersion: ['1.4.0'],
  pluginEnv: ['prod'],
  platform: ['linux'],
  layout: ['stacked'],
}

let server
let context
let profileDir
let baseUrl

before(async () => {
  await readFile(path.join(distDir, 'index.html')).catch(() => {
    throw new Error('no built page: run "npm run build" first')
  })
  server = await serveDist()
  baseUrl = `http://127.0.0.1:${server.address().port}/`
  profileDir = await mkdtemp(path.join(tmpdir(), 'quillark-chromium-'))
  // A fresh profile each run, so no earlier state or cache plays a part.
  context = await chromium.launchPersistentContext(profileDir, {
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
    ],
  })
  await mkdir(resultsDir, { recursive: true })
})

after(async () => {
  await context?.close()
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()))
  if (profileDir) await rm(profileDir, { recursive: true, force: true })
})

async function openPage({ backend }) {
  const page = await context.newPage()
  const problems = []
  const consoleLines = []
  page.on('pageerror', (error) => problems.push(error.message))
  page.on('console', (message) => {
    consoleLines.push(message.text())
    if (message.type() === 'error') problems.push(message.text())
  })
  if (backend) await page.addInitScript(installRecordingBackend, initialisationData)
  await page.goto(baseUrl)
  await page.waitForSelector('[data-screen]')
  return { page, problems, consoleLines }
}

const sentNames = (page) => page.evaluate(() => window.__sent.map((event) => event.name))

describe('the built page', () => {
  it('boots with the backend, logs its start and asks for the state', async () => {
    const { page, problems } = await openPage({ backend: true })
    const sent = await page.evaluate(() => window.__sent)
    assert.deepEqual(sent[0], {
      name: 'log',
      payload: { level: 'info', category: 'ui', message: 'page loaded, plugin 1.4.0' },
    })
    assert.ok(sent.some((event) => event.name === 'requestState'))
    assert.equal(await page.locator('[data-screen="signIn"]').count(), 1)
    assert.deepEqual(problems, [])
    await page.screenshot({ path: path.join(resultsDir, 'sign-in.png') })
    await page.close()
  })

  it('sends "signIn" from the sign-in button', async () => {
    const { page } = await openPage({ backend: true })
    await page.getByRole('button', { name: 'Log in to Morvelt' }).click()
    const names = await sentNames(page)
    assert.equal(names.at(-1), 'signIn')
    await page.close()
  })

  it('shows the update-required screen when the update is rejected', async () => {
    const { page } = await openPage({ backend: true })
    await page.evaluate(() =>
      window.__JUCE__.backend.emitByBackend(
        'update',
        JSON.stringify({
          rejected: true,
          minimumVersion: '2.0.0',
          downloadUrl: 'https://example.invalid/quillark.deb',
        }),
      ),
    )
    await page.getByText('This plugin is out of date').waitFor()
    assert.equal(await page.getByText('Quillark now needs version 2.0.0 or newer.').count(), 1)
    assert.equal(await page.locator('a').count(), 0)
    await page.getByRole('button', { name: 'Download the latest version' }).click()
    assert.equal((await sentNames(page)).at(-1), 'downloadUpdate')
    await page.screenshot({ path: path.join(resultsDir, 'update-required.png') })
    await page.close()
  })

  it('shows the main frame once signed in', async () => {
    const { page } = await openPage({ backend: true })
    await page.evaluate(() =>
      window.__JUCE__.backend.emitByBackend(
        'auth',
        JSON.stringify({
          status: 'signedIn',
          user: { tokenBalance: 12500, languageId: 'en' },
          topUps: [{ priceId: 'p', tokenAmount: 1000, price: 9, bonusToken: 0 }],
        }),
      ),
    )
    await page.locator('[data-screen="main"]').waitFor()
    assert.equal(await page.getByText('12,500').count(), 1)
    await page.screenshot({ path: path.join(resultsDir, 'main-frame.png') })
    await page.close()
  })

  it('writes what it would send to the console when there is no backend', async () => {
    const { page, consoleLines, problems } = await openPage({ backend: false })
    await page.getByRole('button', { name: 'Log in to Morvelt' }).click()
    await page.waitForFunction(() => true)
    const devLines = consoleLines.filter((line) => line.startsWith('[dev] would send to JUCE:'))
    assert.ok(
      devLines.some((line) => line.includes('requestState')),
      consoleLines.join('\n'),
    )
    assert.ok(
      devLines.some((line) => line.includes('signIn')),
      consoleLines.join('\n'),
    )
    assert.deepEqual(problems, [])
    await page.close()
  })
})
