// The library in the browser: a page of rows loads, their waveforms draw from
// peaks, from a waveform address and from downloaded audio, and a like the
// service refuses is reverted.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import {
  deliver,
  openPage,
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
})
