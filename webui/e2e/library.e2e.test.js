// The library in the browser: a page of rows loads, their waveforms draw from
// peaks, from a waveform address and from downloaded audio, and a like the
// service refuses is reverted.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import {
  answerLiked,
  deliver,
  openLibrary,
  openPage,
  readUntil,
  resizeWindow,
  resultsDir,
  sentEvents,
  signIn,
  sineWav,
  startBrowser,
  waitForEvent,
} from './support.js'

let browser

before(async () => {
  const peaks = Array.from({ length: 400 }, (_, i) => Math.abs(Math.sin(i / 9)) * 80)
  browser = await startBrowser({
    '/clip-audio/9.wav': { type: 'audio/wav', body: sineWav(4) },
    '/waveforms/2.json': { type: 'application/json', body: JSON.stringify({ data: peaks }) },
  })
})

after(async () => {
  await browser?.close()
})

function item(n, extra = {}) {
  return {
    uuid: `u${n}`,
    itemId: `stem${n}`,
    uri: `s3://bucket/${n}.wav`,
    displayName: `Groove ${n}`,
    duration: 4,
    bpm: 96,
    key: 'F# min',
    genre: 'Pop',
    instrumentName: 'Bass',
    liked: true,
    ...extra,
  }
}

// How many pixels of a row's base waveform canvas carry ink.
function inkedPixels(page, key) {
  return page.evaluate((rowKey) => {
    const canvas = document.querySelector(`[data-key="${rowKey}"] canvas`)
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
    let inked = 0
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked++
    return inked
  }, key)
}

/** Scrolls the library's pane to its end, until the `last` row is drawn and the `first` no longer. */
async function scrollToEnd(page, last, first) {
  await page.evaluate(() => {
    const pane = document.querySelector('[data-view="library"]').parentElement
    pane.scrollTop = pane.scrollHeight
  })
  await page.locator(`[data-key="${last}"]`).waitFor()
  await page.locator(`[data-key="${first}"]`).waitFor({ state: 'detached' })
}

/** Opens the history tab on 5,000 rows in 1,250 sets of four. */
async function openLongHistory(page) {
  await openLibrary(page)
  await page.locator('[data-test="library-tab-history"]').click()
  const request = await waitForEvent(page, 'libraryPage', (e) => e.payload.tab === 'history')
  const sets = Array.from({ length: 1250 }, (_, s) => ({
    uuid: `run${s}`,
    name: '',
    result: { items: Array.from({ length: 4 }, (_, i) => item(s * 4 + i, { liked: false })) },
  }))
  await deliver(page, 'library', {
    requestId: request.requestId,
    tab: 'history',
    sets,
    page: 1,
    hasMore: false,
    total: 1250,
  })
  await page.locator('[data-key="set-run0-u0"]').waitFor()
}

describe('the library', () => {
  it('loads a page, draws its waveforms and reverts a refused like', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await page.locator('[data-test="tab-library"]').click()
    await page.locator('[data-test="library-view"]').waitFor()
    const request = await waitForEvent(page, 'libraryPage', (e) => e.payload.tab === 'liked')
    const sinePeaks = Array.from({ length: 300 }, (_, i) => Math.sin(i / 7))
    await deliver(page, 'library', {
      requestId: request.requestId,
      tab: 'liked',
      items: [item(1, { waveform: sinePeaks }), item(2), item(3)],
      page: 1,
      hasMore: false,
      total: 3,
    })
    await page.locator('[data-test="library-row"]').nth(2).waitFor()

    const stems = await waitForEvent(page, 'resolveStems', (e) => e.payload.isWaveform)
    assert.deepEqual(stems.uris, ['s3://bucket/2.wav', 's3://bucket/3.wav'])
    await deliver(page, 'stems', {
      batchId: stems.batchId,
      resolved: [{ uri: 's3://bucket/2.wav', url: '/waveforms/2.json' }],
    })
    await deliver(page, 'generatedClips', {
      uri: 's3://bucket/3.wav',
      id: 9,
      ready: true,
      status: '',
      durationSeconds: 4,
      sampleRate: 8000,
      channels: 1,
      audioUrl: '/clip-audio/9.wav',
    })
    for (const key of ['liked-u1', 'liked-u2', 'liked-u3']) {
      await page
        .locator(`[data-key="${key}"] [data-test="waveform"][data-status="ready"]`)
        .waitFor()
      await page.waitForFunction((rowKey) => {
        const canvas = document.querySelector(`[data-key="${rowKey}"] canvas`)
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true
        return false
      }, key)
      assert.ok((await inkedPixels(page, key)) > 100, `${key} drew its waveform`)
    }

    const like = page.locator('[data-key="liked-u1"] [data-test="like"]')
    assert.equal(await like.getAttribute('data-liked'), 'true')
    await like.click()
    assert.equal(await like.getAttribute('data-liked'), 'false')
    const sent = await waitForEvent(page, 'setLiked')
    assert.deepEqual(sent, { uuid: 'u1', liked: false })
    await deliver(page, 'liked', { uuid: 'u1', liked: false, ok: false })
    await page.locator('[data-key="liked-u1"] [data-test="like"][data-liked="true"]').waitFor()

    await page.screenshot({ path: path.join(resultsDir, 'library.png') })
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('says how many tracks a cut answer left out and draws only the rows near the screen', async () => {
    const { page, problems } = await openPage(browser)
    const request = await openLibrary(page)
    const count = 5000
    await deliver(page, 'library', {
      requestId: request.requestId,
      tab: 'liked',
      items: Array.from({ length: count }, (_, n) => item(n)),
      page: 1,
      hasMore: false,
      total: 2 * count,
      leftOut: count,
    })
    const notice = page.locator('[data-test="library-left-out"]')
    await notice.waitFor()
    assert.equal(
      (await notice.textContent()).trim(),
      'This list was cut short: 5,000 more tracks were left out. Search to narrow it down.',
    )
    await page.locator('[data-key="liked-u0"]').waitFor()
    const drawn = await page.locator('[data-test="library-row"]').count()
    assert.ok(drawn > 0 && drawn < 200, `${drawn} of ${count} rows drawn`)

    // Waveforms are asked for the rows near the screen, a bounded batch at a time.
    const first = await waitForEvent(page, 'resolveStems', (e) => e.payload.isWaveform)
    assert.ok(first.uris.length > 0 && first.uris.length <= 50, `${first.uris.length} in a batch`)
    assert.equal(first.uris[0], 's3://bucket/0.wav')

    // Scrolled to the end, the last rows are drawn and the first no longer.
    await scrollToEnd(page, 'liked-u4999', 'liked-u0')
    assert.ok((await page.locator('[data-test="library-row"]').count()) < 200)

    assert.deepEqual(problems, [])
    await page.close()
  })

  it("draws the rows just below the scrolling pane's edge before they come into view", async () => {
    const { page, problems } = await openPage(browser)
    await resizeWindow(page, { width: 760, height: 400 })
    const request = await openLibrary(page)
    const items = Array.from({ length: 60 }, (_, n) => item(n, { waveform: [0.5, 1] }))
    await answerLiked(page, request, items)
    // Once the page has placed the rows, the last of them is far from the
    // screen and not drawn.
    await page.locator('[data-key="liked-u0"]').waitFor()
    await page.locator('[data-key="liked-u59"]').waitFor({ state: 'detached' })
    // The library scrolls inside the page's main area, not in the window:
    // the rows below that area's visible edge, within a screen or so, are
    // drawn already (once the page has placed them), so a fast scroll never
    // shows them blank.
    const drawnBelow = () =>
      page.evaluate(() => {
        const pane = document.querySelector('[data-view="library"]').parentElement
        const rows = [...document.querySelectorAll('[data-test="library-row"]')]
        return {
          paneBottom: pane.getBoundingClientRect().bottom,
          lowestDrawn: Math.max(...rows.map((row) => row.getBoundingClientRect().top)),
        }
      })
    const farEnough = ({ paneBottom, lowestDrawn }) => lowestDrawn > paneBottom + 400
    const { paneBottom, lowestDrawn } = await readUntil(drawnBelow, farEnough)
    assert.ok(
      lowestDrawn > paneBottom + 400,
      `rows drawn down to ${lowestDrawn} px, the pane ends at ${paneBottom} px`,
    )
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('shows a history of 5,000 rows in 1,250 sets holding only the lines near the screen', async () => {
    const { page, problems } = await openPage(browser)
    await openLongHistory(page)
    const pageHolds = () =>
      page.evaluate(() => ({
        elements: document.querySelectorAll('[data-view="library"] *').length,
        rows: document.querySelectorAll('[data-test="library-row"]').length,
        titles: [...document.querySelectorAll('[data-test="history-group"]')].map((title) =>
          [...title.children].map((part) => part.textContent.trim()).join(' '),
        ),
      }))
    // The rows of thousands take no more of the page than the few near the
    // screen do.
    const atTop = await pageHolds()
    assert.ok(atTop.rows > 0 && atTop.rows < 100, `${atTop.rows} rows drawn`)
    assert.ok(atTop.elements < 60 * atTop.rows, `${atTop.elements} elements for ${atTop.rows} rows`)
    assert.equal(atTop.titles[0], 'Output Set 1 4 tracks')

    await scrollToEnd(page, 'set-run1249-u4999', 'set-run0-u0')
    const atEnd = await pageHolds()
    assert.ok(atEnd.rows < 100, `${atEnd.rows} rows drawn at the end`)
    assert.equal(atEnd.titles.at(-1), 'Output Set 1250 4 tracks')
    // The last set's title sits right above its first row, once the page
    // has placed them.
    const [title, first] = await readUntil(
      () =>
        Promise.all([
          page.locator('[data-test="history-group"]').last().boundingBox(),
          page.locator('[data-key="set-run1249-u4996"]').boundingBox(),
        ]),
      ([title, first]) => title.y + title.height <= first.y + 1 && first.y - title.y < 40,
    )
    assert.ok(
      title.y + title.height <= first.y + 1 && first.y - title.y < 40,
      'the title above its rows',
    )
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('scrolls a long history by refilling the elements it has, making none once it has passed a few screens', async () => {
    const { page, problems } = await openPage(browser)
    await openLongHistory(page)
    const seen = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
      const pane = document.querySelector('[data-view="library"]').parentElement
      const elements = new Set()
      const keys = new Set()
      const rowsNow = () => [...document.querySelectorAll('[data-test="library-row"]')]
      let made = 0
      let hidden = 0
      let twice = 0
      // Down 150 px a frame, as a fast flick: the number of lines near the
      // screen changes with how titles and rows fall across it, and every
      // way they can fall comes within the first few screens.
      for (let i = 0; i < 240; i++) {
        pane.scrollTop += i < 80 || i >= 160 ? 150 : -150
        await frame()
        const rows = rowsNow()
        const fresh = rows.filter((row) => !elements.has(row))
        fresh.forEach((row) => elements.add(row))
        rows.forEach((row) => keys.add(row.dataset.key))
        if (i >= 60) made += fresh.length
        hidden += rows.filter((row) => row.getClientRects().length === 0).length
        twice += rows.length - new Set(rows.map((row) => row.dataset.key)).size
      }
      return { made, hidden, twice, elements: elements.size, rows: keys.size }
    })
    // The list went by: more rows were shown than there were elements to show them.
    assert.ok(seen.rows > seen.elements, `${seen.rows} rows shown by ${seen.elements} elements`)
    assert.equal(seen.made, 0, `${seen.made} row elements made after the first screens`)
    // What waits aside to be refilled is nowhere in the page.
    assert.equal(seen.hidden, 0, 'no row in the page is hidden')
    assert.equal(seen.twice, 0, 'no row is in the page twice')
    assert.ok(seen.elements < 100, `${seen.elements} row elements in all`)
    assert.deepEqual(problems, [])
    await page.close()
  })

  it("never moves the keyboard's focus onto another row as the list scrolls", async () => {
    const { page, problems } = await openPage(browser)
    const request = await openLibrary(page)
    await answerLiked(
      page,
      request,
      Array.from({ length: 300 }, (_, n) => item(n)),
    )
    await page.locator('[data-key="liked-u2"] [role="checkbox"]').focus()
    // To the middle, where more rows are near than at the top: every row
    // that went far leaves a place to refill.
    await page.evaluate(() => {
      const pane = document.querySelector('[data-view="library"]').parentElement
      pane.scrollTop = pane.scrollHeight / 2
    })
    await page.locator('[data-key="liked-u150"]').waitFor()
    await page.locator('[data-key="liked-u2"]').waitFor({ state: 'detached' })
    // The focused row went far; whatever holds the focus now is not another row.
    const focusedRow = await page.evaluate(
      () => document.activeElement?.closest('[data-key]')?.dataset.key ?? null,
    )
    assert.ok(focusedRow === null || focusedRow === 'liked-u2', `the focus is in ${focusedRow}`)
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('stops the waveform placeholders of rows whose addresses did not resolve', async () => {
    // Once the test has answered the first batch of addresses, the native
    // side answers any later one (rows the list drew after the first batch
    // went out) with nothing resolved too.
    let answerEveryBatch = false
    const { page, problems } = await openPage(browser, {
      beforeLoad: (opened) =>
        opened.exposeFunction('__native', (name, payload) => {
          if (answerEveryBatch && name === 'resolveStems') {
            deliver(opened, 'stems', { batchId: payload.batchId, resolved: [] })
          }
        }),
    })
    const request = await openLibrary(page)
    const items = Array.from({ length: 24 }, (_, n) => item(n))
    await answerLiked(page, request, items)
    const stems = await waitForEvent(page, 'resolveStems', (e) => e.payload.isWaveform)
    // While the addresses are asked for, the rows show that they wait.
    const loading = page.locator('[data-test="waveform"][data-status="loading"]')
    await loading.first().waitFor()
    assert.equal(await loading.count(), stems.uris.length)
    answerEveryBatch = true
    await deliver(page, 'stems', { batchId: stems.batchId, resolved: [] })
    await loading.first().waitFor({ state: 'detached' })
    // Nothing moves any more: an idle page runs no animation.
    await page.waitForFunction(() => document.getAnimations().length === 0)
    assert.equal(await page.locator('[data-test="waveform"][data-status="idle"]').count(), 24)
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('tells an answer too large to read apart from an unreachable library', async () => {
    const { page, problems } = await openPage(browser)
    const request = await openLibrary(page)
    await deliver(page, 'library', {
      requestId: request.requestId,
      tab: 'liked',
      items: [],
      sets: null,
      page: 1,
      hasMore: false,
      total: 0,
      message: 'The library answered with more than can be shown.',
      tooLarge: true,
    })
    const notice = page.locator('[data-test="library-notice"]')
    await notice.waitFor()
    assert.equal(
      (await notice.textContent()).trim(),
      'The library answered with more than can be shown. Search to narrow it down.',
    )
    assert.deepEqual(problems, [])
    await page.close()
  })
})
