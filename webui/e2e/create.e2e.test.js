// The create view in the browser: Context clips on the timeline with their
// waveforms, the range and crop drags with captured pointers, typed times,
// and the melody's piano roll.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import {
  deliver,
  melodyRoutes,
  openPage,
  resizeWindow,
  resultsDir,
  sentEvents,
  signIn,
  sineWav,
  startBrowser,
} from './support.js'

const clips = [
  {
    id: 1,
    name: 'drums.wav',
    ready: true,
    startSeconds: 0,
    durationSeconds: 40,
    colorIndex: 0,
    audioUrl: '/clip-audio/1.wav',
    sourceAudioUrl: '/clip-source-audio/1.wav',
    sourceDurationSeconds: 40,
    trimStartSeconds: 0,
    trimEndSeconds: 40,
  },
  {
    id: 2,
    name: 'bass.wav',
    ready: true,
    startSeconds: 30,
    durationSeconds: 45,
    colorIndex: 1,
    audioUrl: '/clip-audio/2.wav',
    sourceAudioUrl: '/clip-source-audio/2.wav',
    sourceDurationSeconds: 45,
    trimStartSeconds: 0,
    trimEndSeconds: 45,
  },
]

let browser

before(async () => {
  browser = await startBrowser({
    '/clip-audio/1.wav': { type: 'audio/wav', body: sineWav(40, 8000) },
    '/clip-audio/2.wav': { type: 'audio/wav', body: sineWav(45, 8000, 110) },
    '/clip-source-audio/1.wav': { type: 'audio/wav', body: sineWav(40, 8000) },
    '/clip-source-audio/long.wav': { type: 'audio/wav', body: sineWav(600, 1000, 50) },
    ...melodyRoutes,
  })
})

after(async () => {
  await browser?.close()
})

/** Whether a canvas has any pixel drawn. */
function drawn(locator) {
  return locator.evaluate((canvas) => {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true
    return false
  })
}

async function waitForEvent(page, name, count) {
  await page.waitForFunction(
    ([eventName, n]) => window.__sent.filter((e) => e.name === eventName).length >= n,
    [name, count],
  )
  return (await sentEvents(page)).filter((e) => e.name === name)
}

/** The plug-in's melody: three notes over two beats, rendered. */
function deliverMelody(page) {
  return deliver(page, 'melody', {
    melody: {
      name: 'hook.mid',
      url: '/melody/m.mid',
      audioUrl: '/melody/m.wav',
      settings: { transpose: 0 },
      adjustment: { bpm: 120, semitones: 0 },
    },
  })
}

async function setUp() {
  const opened = await openPage(browser)
  await signIn(opened.page)
  await deliver(opened.page, 'clips', { clips })
  return opened
}

describe('the create view', () => {
  it('lays clips out with drawn waveforms under the range the plug-in sent', async () => {
    const { page, problems } = await setUp()
    for (const id of [1, 2]) {
      const wave = page.locator(
        `[data-test="clip-row-${id}"] [data-test="waveform"][data-status="ready"]`,
      )
      await wave.waitFor()
      await page.waitForFunction((rowId) => {
        const canvas = document.querySelector(`[data-test="clip-row-${rowId}"] canvas`)
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
        return data.some((v, i) => i % 4 === 3 && v > 0)
      }, id)
    }
    // Which range a long Context gets is the plug-in's to say: the page,
    // drawn by now, has asked for none.
    assert.deepEqual(
      (await sentEvents(page)).filter((event) => event.name === 'setContextRange'),
      [],
    )
    await deliver(page, 'contextRange', { startSeconds: 7.5, endSeconds: 67.5, set: true })
    const selector = page.locator('[data-test="range-selector"]')
    await page.waitForFunction(
      () => document.querySelector('[data-test="range-start-field"]')?.value === '00:07.5',
    )
    assert.equal(await selector.locator('[data-test="range-end-field"]').inputValue(), '01:07.5')
    const play = page.locator('[data-test="context-play"]')
    await play.click()
    await page.locator('[data-test="context-play"][data-playing="true"]').waitFor()
    assert.equal(await page.locator('[data-test="player-label"]').innerText(), 'Context Mix')
    await play.click()
    await page.locator('[data-test="context-play"][data-playing="false"]').waitFor()
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('shows the range the plug-in sends through a crop, an import and a removal, and asks for none', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    const clip = (id, seconds, extra = {}) => ({
      id,
      name: `take${id}.wav`,
      ready: true,
      startSeconds: 0,
      durationSeconds: seconds,
      colorIndex: id,
      sourceDurationSeconds: seconds,
      trimStartSeconds: 0,
      trimEndSeconds: seconds,
      ...extra,
    })
    // A ten-minute file, cropped from `from` to `to`.
    const long = (id, from = 0, to = 600) =>
      clip(id, to - from, {
        sourceAudioUrl: '/clip-source-audio/long.wav',
        sourceDurationSeconds: 600,
        trimStartSeconds: from,
        trimEndSeconds: to,
      })
    const shorts = [clip(1, 10), clip(2, 8), clip(3, 5), clip(4, 3)]
    const middle = { startSeconds: 270, endSeconds: 330, set: true }
    const none = { startSeconds: 0, endSeconds: 0, set: false }
    // The plug-in sends the range a change of the clips calls for, then the clips.
    const plugIn = async (range, list) => {
      await deliver(page, 'contextRange', range)
      await deliver(page, 'clips', { clips: list })
    }
    const contextRange = page.locator(
      '[data-test="range-selector"]:not([data-test="trim-editor"] [data-test="range-selector"])',
    )
    const clock = page.locator('[data-test="context-clock"]')
    const shows = async (step, fields, clockText) => {
      await page.waitForFunction(
        ([text]) => document.querySelector('[data-test="context-clock"]')?.innerText === text,
        [clockText],
      )
      assert.equal(await contextRange.count(), fields == null ? 0 : 1, step)
      if (fields != null) {
        const shown = await Promise.all(
          ['range-start-field', 'range-end-field'].map((name) =>
            contextRange.locator(`[data-test="${name}"]`).inputValue(),
          ),
        )
        assert.deepEqual(shown, fields, step)
      }
      assert.equal(await clock.innerText(), clockText, step)
    }

    await plugIn(none, shorts)
    await shows('four short clips', null, '00:00 / 00:10')
    await plugIn(middle, [...shorts, long(5)])
    await shows('a long file imported', ['04:30.0', '05:30.0'], '04:30 / 01:00')

    await page.locator('[data-test="clip-row-5"] [data-test="clip-crop"]').click()
    const cropStart = page.locator('[data-test="trim-editor"] [data-test="range-start-field"]')
    await cropStart.fill('09:59.9')
    await cropStart.press('Enter')
    const trims = await waitForEvent(page, 'trimClip', 1)
    assert.deepEqual(trims[0].payload, { id: 5, startSeconds: 599.9, endSeconds: 600 })
    await plugIn(none, [...shorts, long(5, 599.9, 600)])
    await shows('cropped to its last tenth of a second', null, '00:00 / 00:10')

    await plugIn(middle, [...shorts, long(5, 599.9, 600), long(6)])
    await shows('another long file imported', ['04:30.0', '05:30.0'], '04:30 / 01:00')
    await page.locator('[data-test="clip-row-6"] [data-test="clip-remove"]').click()
    const removals = await waitForEvent(page, 'removeClip', 1)
    assert.deepEqual(removals[0].payload, { id: 6 })
    await plugIn(none, [...shorts, long(5, 599.9, 600)])
    await shows('removed', null, '00:00 / 00:10')

    assert.deepEqual(
      (await sentEvents(page)).filter((event) => event.name === 'setContextRange'),
      [],
    )
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('sends a dragged range once, when the pointer is released outside the window', async () => {
    const { page, problems } = await setUp()
    await deliver(page, 'contextRange', { startSeconds: 7.5, endSeconds: 67.5, set: true })
    const track = await page.locator('[data-test="range-selector"] [role="group"]').boundingBox()
    const win = await page.locator('[data-test="range-window"]').boundingBox()
    const y = win.y + win.height / 2
    const ranges = async () =>
      (await sentEvents(page)).filter((event) => event.name === 'setContextRange').length
    const before = await ranges()
    await page.mouse.move(win.x + win.width / 2, y)
    await page.mouse.down()
    await page.mouse.move(win.x + win.width / 2 + 2, y)
    await page.mouse.move(win.x + win.width / 2 + 2, y + 300) // far below, outside the selector
    await page.mouse.up()
    assert.equal(await ranges(), before, 'a 2 px move is no drag')

    await page.mouse.move(win.x + win.width / 2, y)
    await page.mouse.down()
    await page.mouse.move(win.x + win.width / 2 + 40, y, { steps: 4 })
    await page.mouse.move(win.x + win.width / 2 + 40, y + 300)
    await page.mouse.up()
    const sent = await waitForEvent(page, 'setContextRange', before + 1)
    const { startSeconds, endSeconds } = sent.at(-1).payload
    const expected = Math.round((7.5 + (40 / track.width) * 75) * 10) / 10
    assert.ok(Math.abs(startSeconds - expected) <= 0.11, `${startSeconds} near ${expected}`)
    assert.ok(Math.abs(endSeconds - startSeconds - 60) < 1e-9)
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('takes a typed start time and refuses text that is not a time', async () => {
    const { page } = await setUp()
    await deliver(page, 'contextRange', { startSeconds: 7.5, endSeconds: 67.5, set: true })
    const field = page.locator('[data-test="range-start-field"]')
    await field.fill('abc')
    await field.press('Enter')
    assert.equal(await field.inputValue(), '00:07.5')
    await field.fill('0:20.5')
    await field.press('Enter')
    const sent = await waitForEvent(page, 'setContextRange', 1)
    assert.deepEqual(sent.at(-1).payload, { startSeconds: 20.5, endSeconds: 67.5 })
    await page.close()
  })

  it('sends "trimClip" from a crop drag on the start handle', async () => {
    const { page, problems } = await setUp()
    await page.locator('[data-test="clip-row-1"] [data-test="clip-crop"]').click()
    const editor = page.locator('[data-test="trim-editor"]')
    await editor.locator('[data-test="waveform"][data-status="ready"]').waitFor()
    const track = await editor.locator('[role="group"]').boundingBox()
    const handle = await editor.locator('[data-test="range-handle-start"]').boundingBox()
    const x = handle.x + handle.width / 2
    const y = handle.y + handle.height / 2
    await page.mouse.move(x, y)
    await page.mouse.down()
    await page.mouse.move(x + track.width * 0.25, y, { steps: 5 })
    await page.mouse.up()
    const [trim] = await waitForEvent(page, 'trimClip', 1)
    const expected = Math.round(((x + track.width * 0.25 - track.x) / track.width) * 40 * 10) / 10
    assert.equal(trim.payload.id, 1)
    assert.equal(trim.payload.endSeconds, 40)
    assert.ok(
      Math.abs(trim.payload.startSeconds - expected) <= 0.11,
      `${trim.payload.startSeconds}`,
    )
    assert.ok(Number.isInteger(Math.round(trim.payload.startSeconds * 10)))

    // Under the pointer that let go, the window says what it is above the
    // timeline, clear of the crop's start time, which is what is read next.
    const tooltip = page.locator('[data-test="tooltip"]')
    await tooltip.waitFor()
    assert.equal(await tooltip.innerText(), 'Keeping')
    assert.equal(await editor.locator('[data-test="range-window"]').getAttribute('title'), null)
    const bubble = await tooltip.boundingBox()
    for (const field of ['range-start-field', 'range-end-field']) {
      const box = await editor.locator(`[data-test="${field}"]`).boundingBox()
      const apart =
        bubble.x + bubble.width <= box.x ||
        box.x + box.width <= bubble.x ||
        bubble.y + bubble.height <= box.y ||
        box.y + box.height <= bubble.y
      assert.ok(
        apart,
        `the tooltip ${JSON.stringify(bubble)} covers ${field} ${JSON.stringify(box)}`,
      )
    }
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('shows the time under the pointer and folds the Context card to its summary', async () => {
    const { page, problems } = await setUp()
    await deliver(page, 'contextRange', { startSeconds: 7.5, endSeconds: 67.5, set: true })
    // Over the range window too, the time under the pointer shows.
    const master = page.locator('[data-test="master-waveform"]')
    const box = await master.boundingBox()
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2)
    const selector = page.locator('[data-test="range-selector"]')
    // Half of a 75 s timeline, floored.
    assert.equal(await selector.locator('[data-test="hover-time"]').innerText(), '00:37')
    const card = page.locator('[data-test="context-section"]')
    await card.locator('[data-test="card-toggle"]').click()
    assert.equal(
      await card.locator('[data-test="card-summary"]').innerText(),
      'Context - 120 BPM · -- · 4/4 · 38 bars',
    )
    assert.equal(await card.locator('[data-test="clip-row-1"]').isVisible(), false)
    await card.locator('[data-test="card-toggle"]').click()
    await card.locator('[data-test="clip-row-1"]').waitFor({ state: 'visible' })
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('side by side, fills the height with a left column that scrolls on its own', async () => {
    const { page, problems } = await setUp()
    // Lower than the cards, so that the left column has to scroll.
    await resizeWindow(page, { width: 760, height: 560 })
    await deliver(page, 'layout', { layout: 'sideBySide' })
    const view = page.locator('[data-test="create-view"][data-layout="sideBySide"]')
    await view.waitFor()
    const sizes = await view.evaluate((element) => {
      const left = element.firstElementChild
      const main = element.closest('[data-view]').parentElement
      return {
        leftScrolls: left.scrollHeight > left.clientHeight,
        leftHeight: left.clientHeight,
        mainHeight: main.clientHeight,
        mainScrolls: main.scrollHeight > main.clientHeight,
      }
    })
    assert.equal(sizes.leftScrolls, true)
    assert.equal(sizes.mainScrolls, false)
    assert.ok(sizes.leftHeight > sizes.mainHeight * 0.8, JSON.stringify(sizes))
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('keeps a melody refused over a loaded one on a line of its own until the next action in the card', async () => {
    const { page, problems } = await openPage(browser, { beforeLoad: (p) => p.clock.install() })
    await signIn(page)
    await deliverMelody(page)
    await page.locator('[data-test="piano-roll"][data-notes="3"]').waitFor()
    const card = page.locator('[data-test="melody-section"]')
    const notice = card.locator('[data-test="melody-notice"]')
    const refuse = () =>
      deliver(page, 'rejectedDrop', { zone: 'melody', reason: 'tooManyNotes', name: 'dense.mid' })
    await refuse()
    await notice.waitFor()
    assert.equal(
      await notice.innerText(),
      'dense.mid has over 10,000 notes, too many for a melody. Export just the part you want as .mid',
    )
    const guide = card.locator('[data-test="card-guide"]')
    assert.equal(await guide.innerText(), 'No Context - the melody sets the length (1 bar)')
    const [a, b] = [await guide.boundingBox(), await notice.boundingBox()]
    assert.ok(a.y + a.height <= b.y || b.y + b.height <= a.y, 'the guide and the notice apart')

    // Time passing and a drag over another card leave it.
    await page.clock.fastForward(60000)
    await deliver(page, 'dragState', { over: true, zone: 'context' })
    await deliver(page, 'dragState', { over: false, zone: '' })
    assert.equal(await notice.isVisible(), true)
    // A drag over the card takes it away, and so does a play there.
    await deliver(page, 'dragState', { over: true, zone: 'melody' })
    await notice.waitFor({ state: 'detached' })
    await deliver(page, 'dragState', { over: false, zone: '' })
    await refuse()
    await notice.waitFor()
    await card.locator('[data-test="melody-play"]').click()
    await notice.waitFor({ state: 'detached' })
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('draws a melody on the piano roll', async () => {
    const { page, problems } = await setUp()
    await deliver(page, 'contextRange', { startSeconds: 7.5, endSeconds: 67.5, set: true })
    await deliverMelody(page)
    const roll = page.locator('[data-test="piano-roll"][data-notes="3"]')
    await roll.waitFor()
    await page.waitForFunction(() => {
      const canvas = document.querySelector('[data-test="piano-roll"]')
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
      return data.some((v, i) => i % 4 === 3 && v > 0)
    })
    assert.ok(await drawn(roll))
    await page.locator('[data-test="melody-play"]').click()
    await page.locator('[data-test="melody-play"][data-playing="true"]').waitFor()
    assert.equal(
      await page.locator('[data-test="player-label"]').innerText(),
      'Play the melody together with the Context',
    )
    await page.locator('[data-test="melody-play"]').click()
    // Tall enough for every card, so the picture is not cut by the scrolling area.
    await resizeWindow(page, { width: 760, height: 2000 })
    await page
      .locator('[data-test="create-view"]')
      .screenshot({ path: path.join(resultsDir, 'create-view.png') })
    assert.deepEqual(problems, [])
    await page.close()
  })
})
