// A generation run in the browser against the stand-in service: the test
// plays the native side (it submits the page's "generate" to the service,
// hands the page the run's stream address, downloads stems and keeps the
// output sets), while the page follows the service's WebSocket itself.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import net from 'node:net'
import path from 'node:path'
import { StandIn } from '../../standin/src/server.js'
import { Client } from '../../standin/test/helpers.js'
import {
  busyShown,
  deliver,
  openPage,
  readUntil,
  resultsDir,
  sentEvents,
  signIn,
  sineWav,
  startBrowser,
  surfaceEvents,
} from './support.js'

let browser
let service

const clip = {
  id: 1,
  name: 'keys.wav',
  ready: true,
  startSeconds: 0,
  durationSeconds: 8,
  colorIndex: 0,
  audioUrl: '/clip-audio/1.wav',
}

before(async () => {
  const standIn = new StandIn({
    port: 0,
    config: { partDelayMs: 200, stemSeconds: 2 },
    log: () => {},
  })
  await standIn.listen()
  service = new Client(standIn)
  await service.signIn()
  browser = await startBrowser({
    '/clip-audio/1.wav': { type: 'audio/wav', body: sineWav(8) },
    '/stem-audio.wav': { type: 'audio/wav', body: sineWav(2, 8000, 330) },
    '/mix-audio.wav': { type: 'audio/wav', body: sineWav(8, 8000, 110) },
  })
})

after(async () => {
  await browser?.close()
  await service?.standIn.close()
})

/** A loopback relay in front of the service whose plug the test can pull. */
async function startRelay(targetPort) {
  const sockets = new Set()
  let server = null
  let port = 0
  const listen = () =>
    new Promise((resolve) => {
      server = net.createServer((socket) => {
        const upstream = net.connect(targetPort, '127.0.0.1')
        for (const end of [socket, upstream]) {
          sockets.add(end)
          end.on('close', () => sockets.delete(end))
          end.on('error', () => end.destroy())
        }
        socket.pipe(upstream).pipe(socket)
      })
      server.listen(port, '127.0.0.1', () => {
        port = server.address().port
        resolve()
      })
    })
  await listen()
  return {
    get port() {
      return port
    },
    unplug: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy()
        server.close(resolve)
      }),
    plug: listen,
  }
}

/**
 * The native side as far as a run needs it. `streamAddress` may rewrite the
 * service's stream address (to send it through a relay).
 */
function nativeSide({ streamAddress = (url) => url } = {}) {
  const send = (name, payload) => deliver(native.page, name, payload)
  const native = {
    page: null,
    outputSets: null,
    generation: null,
    recoverAsks: 0,
    clipIds: 100,
    handlers: {
      async generate(payload) {
        const upload = await service.uploadClip(sineWav(1))
        const answer = await service.api('POST', '/dialogs/dialog/user-request', {
          body: {
            applicationId: 'Quillark',
            sessionUuid: upload.sessionUuid,
            quillArk: {
              promptMode: payload.promptMode,
              bpm: payload.bpm,
              context: [{ uri: upload.slot.uri, duration: payload.contextDuration, startTime: 0 }],
              contextDuration: payload.contextDuration,
              variations: payload.variations,
              instruments: payload.instruments,
            },
          },
        })
        assert.equal(answer.status, 200, answer.text)
        const { session, request, dialogUuid, websocketUrl } = answer.json
        native.generation = {
          status: 'accepted',
          requestId: payload.requestId,
          websocketUrl: streamAddress(websocketUrl),
          dialog: { uuid: dialogUuid, requestUuid: request.uuid, sessionUuid: session.uuid },
          message: '',
          httpStatus: 200,
        }
        await send('contextMixdown', {
          requestId: payload.requestId,
          id: 99,
          name: 'context-mixdown',
          source: 'Context mix',
          ready: true,
          durationSeconds: 8,
          startSeconds: 0,
          audioUrl: '/mix-audio.wav',
        })
        await send('generation', native.generation)
      },
      async downloadStems(payload) {
        for (const stem of payload.stems) {
          await send('generatedClips', {
            uri: stem.uri,
            id: native.clipIds++,
            ready: true,
            status: 'Ready',
            audioUrl: '/stem-audio.wav',
            sampleRate: 8000,
            channels: 1,
            durationSeconds: 2,
          })
        }
      },
      // Each uri gets the service's pre-signed address, as the stem resolver asks for it.
      async resolveStems(payload) {
        const resolved = []
        for (const uri of payload.uris) {
          const body = payload.isWaveform ? { uri, isWaveform: true } : { uri }
          const answer = await service.api('POST', '/dialogs/dialog/stems/presigned-url', { body })
          if (answer.status === 200) resolved.push({ uri, url: answer.json.url })
        }
        await send('stems', { batchId: payload.batchId, resolved })
      },
      setOutputSets(payload) {
        native.outputSets = payload
      },
      recoverGeneration() {
        native.recoverAsks++
      },
      // A reloaded page asks for everything again; the native side kept the
      // sets and the run for it.
      async requestState() {
        await send('auth', signedInState)
        if (native.outputSets != null) await send('outputSets', native.outputSets)
        if (native.generation != null) await send('generation', native.generation)
      },
    },
  }
  return native
}

const signedInState = {
  status: 'signedIn',
  user: { username: 'Ada', email: 'ada@example.com', tokenBalance: 12500, languageId: 'en' },
}

async function openWithNative(native, options = {}) {
  return openPage(browser, {
    ...options,
    beforeLoad: async (page) => {
      native.page = page
      await page.exposeFunction('__native', (name, payload) => native.handlers[name]?.(payload))
      await options.beforeLoad?.(page)
    },
  })
}

async function prepareRun(page, { instruments = ['Bass', 'Drums'], variations = 2 } = {}) {
  await signIn(page)
  await deliver(page, 'clips', { clips: [clip] })
  await deliver(page, 'promptDraft', {
    mode: 'instrument',
    instruments,
    genre: 'Pop',
    variations,
    textPrompt: '',
  })
  await page.locator('[data-test="generate-button"]:not([disabled])').waitFor()
}

const names = async (page) => (await sentEvents(page)).map((event) => event.name)

/**
 * Runs `steps` with the next run held by the service after its first part
 * until `steps` releases it (`release()`), so that the run cannot end before
 * the page, however slow, has done what the test waits for; whatever
 * happens, no hold outlives the steps.
 */
async function withRunHeldAfterItsFirstPart(steps) {
  const release = async () => {
    await service.control('DELETE', 'faults')
    await service.control('POST', 'release')
  }
  await service.control('POST', 'faults', { target: 'stream', action: 'hold', parts: 1 })
  try {
    await steps(release)
  } finally {
    await release()
  }
}

async function waitForSent(page, name, count = 1) {
  await page.waitForFunction(
    ([wanted, times]) => window.__sent.filter((event) => event.name === wanted).length >= times,
    [name, count],
  )
}

describe('a generation run', () => {
  it('is accepted, lands its parts, completes and refreshes the balance', async () => {
    const native = nativeSide()
    const { page, problems } = await openWithNative(native)
    await prepareRun(page)
    await page.locator('[data-test="generate-button"]').click()

    // Two variation sets of two tracks each, every track downloaded, then
    // the balance asked for once more.
    await page.waitForFunction(
      () => document.querySelectorAll('[data-test="track-check"]').length === 4,
    )
    await page.locator('[data-test="generate-button"]', { hasText: /^\s*Generate\s*$/ }).waitFor()
    const sent = await sentEvents(page)
    const generate = sent.find((event) => event.name === 'generate').payload
    assert.deepEqual(Object.keys(generate), [
      'promptMode',
      'context',
      'contextDuration',
      'bpm',
      'timeSignature',
      'genre',
      'variations',
      'instruments',
      'stemsCount',
      'requestId',
      'language',
    ])
    assert.deepEqual(generate.context, [{ id: 1, uri: '/clip-audio/1.wav', startTime: 0 }])
    const downloaded = sent
      .filter((event) => event.name === 'downloadStems')
      .flatMap((event) => event.payload.stems.map((stem) => stem.uri))
    assert.equal(downloaded.length, 4)
    assert.equal(new Set(downloaded).size, 4)
    // The balance is asked for again once the run completed, after its downloads.
    const order = sent.map((event) => event.name)
    assert.ok(order.lastIndexOf('requestTokenBalance') > order.lastIndexOf('downloadStems'))

    const panel = page.locator('[data-test="results-panel"]')
    assert.deepEqual(await panel.locator('[data-test="set-name"]').allTextContents(), [
      'Variation set 1',
      'Variation set 2',
    ])
    assert.equal(await panel.locator('[data-test="context-mix-row"]').count(), 2)
    assert.equal(await panel.locator('[data-test="ghost-row"]').count(), 0)
    assert.match(
      await page.locator('[data-test="results-panel"] [data-test="card-guide"]').textContent(),
      /Drag tracks into your DAW/,
    )
    assert.equal(
      (await page.locator('[data-test="generate-button"]').textContent()).trim(),
      'Generate',
    )

    // What the native side keeps holds no run any more, only the sets.
    assert.equal(native.outputSets.pending, null)
    assert.equal(native.outputSets.sets.length, 2)
    // Every track draws the waveform the service's signed address gave, and a
    // clean run has nothing to warn about.
    const tracks = native.outputSets.sets.flatMap((set) => set.tracks)
    assert.ok(tracks.every((track) => /X-Amz-Signature=/.test(track.waveformUrl)))
    const loud = sent.filter(
      (event) => event.name === 'log' && ['warn', 'error'].includes(event.payload.level),
    )
    assert.deepEqual(
      loud.map((event) => event.payload.message),
      [],
    )

    // The drag grips the native side covers are exactly where the rows are.
    await page.waitForFunction(() => {
      const last = window.__surfaces.filter((event) => event.name === 'dragHandles').at(-1)
      return last?.payload.handles.length === document.querySelectorAll('[data-drag-key]').length
    })
    await page.locator('[data-test="track-grip"]').first().click()
    await page.locator('[data-test="track-grip"][aria-checked="true"]').waitFor()
    assert.match(
      await page.locator('[data-test="set-count"]').first().textContent(),
      /1 of 2 selected/,
    )
    const scrolledFrom = await page.evaluate(
      () => document.querySelector('[data-test="track-grip"]').getBoundingClientRect().top,
    )
    await page.mouse.wheel(0, 200)
    // Read in one go inside the page: the last report, the boxes now, and
    // whether each element's centre shows (not scrolled under another part).
    const reportAndBoxes = () =>
      page.evaluate(() => {
        const last = window.__surfaces.filter((event) => event.name === 'dragHandles').at(-1)
        const boxes = [...document.querySelectorAll('[data-drag-key]')].map((element) => {
          const rect = element.getBoundingClientRect()
          const centre = document.elementFromPoint(
            rect.left + rect.width / 2,
            rect.top + rect.height / 2,
          )
          return {
            key: element.dataset.dragKey,
            x: Math.round(rect.left),
            y: Math.round(rect.top),
            width: Math.round(rect.width),
            height: Math.round(rect.height),
            centreShows: centre !== null && element.contains(centre),
          }
        })
        return { handles: last.payload.handles, boxes }
      })
    // Each grip is reported within its element's box (only the part that
    // shows), and covers the element's centre wherever that shows.
    // (a row can have two grips of one key, so they pair up in page order)
    const mismatches = ({ handles, boxes }) =>
      boxes.flatMap((box, index) => {
        const grip = handles[index]
        if (handles.length !== boxes.length)
          return [`${handles.length} grips reported for ${boxes.length}`]
        if (grip.key !== box.key) return [`grip ${index} reported as ${grip.key}, is ${box.key}`]
        const inside =
          grip.x >= box.x - 1 &&
          grip.y >= box.y - 1 &&
          grip.x + grip.width <= box.x + box.width + 1 &&
          grip.y + grip.height <= box.y + box.height + 1
        const centreX = box.x + box.width / 2
        const centreY = box.y + box.height / 2
        const coversCentre =
          grip.x <= centreX &&
          centreX <= grip.x + grip.width &&
          grip.y <= centreY &&
          centreY <= grip.y + grip.height
        // A grip that does not show at all is reported empty.
        const empty = grip.width === 0 || grip.height === 0
        if (empty) return box.centreShows ? [`${box.key}: shows but is reported empty`] : []
        if (!inside)
          return [
            `${box.key}: reported at ${JSON.stringify(grip)} outside its box ${JSON.stringify(box)}`,
          ]
        if (box.centreShows && !coversCentre)
          return [`${box.key}: its centre shows but is not covered`]
        return []
      })
    // The scroll has moved the rows, and the reports followed.
    await page.waitForFunction(
      (from) =>
        document.querySelector('[data-test="track-grip"]').getBoundingClientRect().top < from - 100,
      scrolledFrom,
    )
    const seen = await readUntil(reportAndBoxes, (read) => mismatches(read).length === 0)
    assert.deepEqual(mismatches(seen), [])
    assert.ok(
      seen.boxes.some((box) => box.centreShows),
      'no grip shows after the scroll',
    )
    const { handles, boxes } = seen
    const selectedKey = boxes.find((box) => box.key.includes('-track-')).key
    const grip = handles.find((handle) => handle.key === selectedKey)
    assert.equal(grip.items.length, 1)
    assert.equal(grip.items[0].exportSource, 'quillArk')
    const zones = (await surfaceEvents(page)).filter((event) => event.name === 'dropZones').at(-1)
    assert.ok(zones.payload.zones.some((zone) => zone.kind === 'melody'))

    await panel.screenshot({ path: path.join(resultsDir, 'generation-results.png') })

    // Leaving the view takes every native drag surface away.
    await page.locator('[data-test="tab-settings"]').click()
    await page.waitForFunction(() => {
      const last = window.__surfaces.filter((event) => event.name === 'dragHandles').at(-1)
      return last?.payload.handles.length === 0
    })
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('keeps the native side up to date with one copy of the sets per change', async () => {
    const native = nativeSide()
    const { page, problems } = await openWithNative(native)
    const instruments = ['Bass', 'Drums', 'Organ', 'Bells', 'Pad Synth', 'Key Synth']
    await prepareRun(page, { instruments, variations: 4 })
    await page.locator('[data-test="generate-button"]').click()
    await page.waitForFunction(
      () => document.querySelectorAll('[data-test="track-check"]').length === 24,
    )
    await page.locator('[data-test="generate-button"]', { hasText: /^\s*Generate\s*$/ }).waitFor()
    // The native side is told of the finished run: no pending run, every stem in.
    await page.waitForFunction(() =>
      window.__sent.some(
        (event) =>
          event.name === 'setOutputSets' &&
          !event.payload.pending &&
          event.payload.sets.flatMap((set) => set.tracks).filter((track) => track.ready).length ===
            24,
      ),
    )
    const sent = await sentEvents(page)
    const copies = sent.filter((event) => event.name === 'setOutputSets')
    const parts = sent.filter((event) => event.name === 'downloadStems').length
    // What changes the sets: the run's start and end, its Context mix, each
    // part that lands, its waveforms' addresses and each of the 24 downloads.
    assert.ok(copies.length <= 2 + 1 + 2 * parts + 24, `${copies.length} copies, ${parts} parts`)
    const bytes = copies.reduce((sum, event) => sum + JSON.stringify(event.payload).length, 0)
    const last = JSON.stringify(copies.at(-1).payload).length
    assert.ok(bytes <= copies.length * last, `${bytes} bytes in ${copies.length} copies`)
    assert.equal(copies.at(-1).payload.sets.length, 4)
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('shows "Finishing up" after an outage, asks the native side, and finishes the run', async () => {
    const relay = await startRelay(service.standIn.port)
    const native = nativeSide({
      streamAddress: (url) => url.replace(`:${service.standIn.port}/`, `:${relay.port}/`),
    })
    const { page, problems } = await openWithNative(native, {
      beforeLoad: (p) => p.clock.install(),
    })
    await prepareRun(page)
    await withRunHeldAfterItsFirstPart(async (release) => {
      await page.locator('[data-test="generate-button"]').click()
      // The first part arrives, then the network goes.
      await page.locator('[data-test="track-row"]').first().waitFor()
      await relay.unplug()
      await page
        .locator('[data-test="results-panel"] [data-test="card-guide"]', {
          hasText: 'Reconnecting',
        })
        .waitFor()
      assert.equal(native.recoverAsks, 0)
      await page.clock.fastForward(31000)
      await page
        .locator('[data-test="results-panel"] [data-test="card-guide"]', {
          hasText: 'Finishing up',
        })
        .waitFor()
      await waitForSent(page, 'recoverGeneration')
      assert.equal(native.recoverAsks, 1)

      // The service says the run goes on; the page dials its stream again,
      // and the run finishes.
      await relay.plug()
      const { dialog } = native.generation
      await deliver(page, 'generationRecovered', {
        uuid: dialog.requestUuid,
        dialogUuid: dialog.uuid,
        status: 'processing',
        items: [],
      })
      await release()
      await waitForSent(page, 'requestTokenBalance')
      await page.waitForFunction(
        () => document.querySelectorAll('[data-test="track-check"]').length === 4,
      )
      assert.equal((await names(page)).filter((name) => name === 'generate').length, 1)
    }).finally(() => relay.unplug())
    // The browser itself reports each refused connection of the outage.
    assert.deepEqual(
      problems.filter(
        (line) => !/^WebSocket connection to .*net::ERR_CONNECTION_REFUSED$/.test(line),
      ),
      [],
    )
    await page.close()
  })

  it('comes back after a reload from what the native side kept, without a new "generate"', async () => {
    const native = nativeSide()
    const { page, problems } = await openWithNative(native)
    await prepareRun(page)
    await withRunHeldAfterItsFirstPart(async (release) => {
      await page.locator('[data-test="generate-button"]').click()
      await page.locator('[data-test="track-row"]').first().waitFor()
      assert.notEqual(native.outputSets.pending, null)
      const requestId = native.outputSets.pending.requestId

      await page.reload()
      await page.locator('[data-screen="main"]').waitFor()
      await deliver(page, 'clips', { clips: [clip] })
      // The kept sets show at once; the run picks up its stream again.
      await page.locator('[data-test="output-set"]').first().waitFor()
      await waitForSent(page, 'recoverGeneration')
      await release()
      await waitForSent(page, 'requestTokenBalance')
      await page.waitForFunction(
        () => document.querySelectorAll('[data-test="track-check"]').length === 4,
      )
      const sent = await names(page)
      assert.ok(!sent.includes('generate'))
      assert.equal(native.outputSets.pending, null)
      assert.equal(native.outputSets.sets.length, 2)
      assert.ok(native.outputSets.sets.every((set) => set.tracks.length === 2))
      assert.equal(native.generation.requestId, requestId)
    })
    assert.deepEqual(problems, [])
    await page.close()
  })

  // Every text the page's live region takes from now on, in order, each
  // once; and the region itself, to tell whether it was ever replaced.
  function listenToLiveRegion(page) {
    return page.evaluate(() => {
      const region = document.querySelector('[data-test="live-region"]')
      window.__region = region
      window.__spoken = []
      const note = () => {
        const text = region.textContent.trim()
        if (text !== '' && text !== window.__spoken.at(-1)) window.__spoken.push(text)
      }
      new MutationObserver(note).observe(region, {
        childList: true,
        characterData: true,
        subtree: true,
      })
    })
  }

  const spoken = (page) => page.evaluate(() => window.__spoken)
  const sameRegion = (page) =>
    page.evaluate(() => document.querySelector('[data-test="live-region"]') === window.__region)

  it('tells a screen reader how the run goes while Generate keeps the focus', async () => {
    const native = nativeSide()
    const { page, problems } = await openWithNative(native)
    // The region is there from the page's start, before anyone signed in.
    const region = page.locator('[data-test="live-region"]')
    assert.equal(await region.getAttribute('role'), 'status')
    assert.equal(await region.getAttribute('aria-live'), 'polite')
    await listenToLiveRegion(page)
    await prepareRun(page, { variations: 4 })

    const button = page.locator('[data-test="generate-button"]')
    await button.focus()
    await page.keyboard.press('Tab')
    const afterButton = await page.evaluateHandle(() => document.activeElement)
    const onButton = () =>
      page.evaluate(() => document.activeElement?.dataset.test === 'generate-button')
    // Held, so that the run is still going when the second press comes.
    await withRunHeldAfterItsFirstPart(async () => {
      await button.focus()
      await page.keyboard.press('Enter')
      await busyShown(page, '[data-test="generate-button"]')
      assert.ok(await onButton(), 'the busy Generate button keeps the focus')
      // A press while the run goes on starts nothing.
      await page.keyboard.press('Enter')
    })

    const done = 'Generation finished: 8 tracks in 4 variation sets'
    await page.waitForFunction((text) => window.__spoken.includes(text), done)
    await busyShown(page, '[data-test="generate-button"]', false)
    assert.ok(await onButton(), 'the focus is still on Generate after the run')
    assert.equal((await sentEvents(page)).filter((event) => event.name === 'generate').length, 1)
    await page.keyboard.press('Tab')
    assert.ok(
      await page.evaluate((next) => document.activeElement === next, afterButton),
      'Tab goes on to the control after Generate',
    )

    // The start, a few steps of the four parts (each step at most once, in
    // order, not the service's words for each part) and the results.
    const steps = [
      'Generation started: sending the request',
      'Generating your tracks',
      'The first tracks have arrived',
      'Finishing up',
      done,
    ]
    const said = await spoken(page)
    assert.equal(said[0], steps[0], JSON.stringify(said))
    assert.equal(said.at(-1), done, JSON.stringify(said))
    assert.ok(said.includes('Generating your tracks'), JSON.stringify(said))
    const positions = said.map((text) => steps.indexOf(text))
    assert.ok(
      positions.every((at, index) => at >= 0 && (index === 0 || at > positions[index - 1])),
      `only the steps, in their order: ${JSON.stringify(said)}`,
    )
    assert.ok(await sameRegion(page), 'the live region is the one the page started with')
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('tells a screen reader the failure the page shows, through the same live region', async () => {
    const native = nativeSide()
    native.handlers.generate = (payload) =>
      deliver(native.page, 'generation', {
        status: 'failed',
        requestId: payload.requestId,
        message: 'The Context files could not be prepared.',
        httpStatus: 0,
      })
    const { page, problems } = await openWithNative(native)
    await listenToLiveRegion(page)
    await prepareRun(page)
    await page.locator('[data-test="generate-button"]').click()
    const status = page.locator('[data-test="generate-status"]')
    await status.filter({ hasText: 'could not be prepared' }).waitFor()
    const shown = (await status.innerText()).trim()
    await page.waitForFunction((text) => window.__spoken.includes(text), shown)
    assert.equal((await spoken(page)).at(-1), shown)
    // Said once, by the region: the line itself is no second live region.
    assert.equal(await status.getAttribute('role'), null)
    assert.ok(await sameRegion(page))
    assert.deepEqual(problems, [])
    await page.close()
  })
})
