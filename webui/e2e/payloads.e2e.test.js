// Malformed workspace lists from the native side in the browser: the sound
// items still show, the rest are left out with one warning, and later
// updates render without errors.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { deliver, openPage, sentEvents, signIn, sineWav, startBrowser } from './support.js'

let browser

before(async () => {
  browser = await startBrowser({ '/sound.wav': { type: 'audio/wav', body: sineWav(4) } })
})

after(async () => {
  await browser?.close()
})

// An object that throws when turned into a number or a text.
const hostile = { toString: 1 }

const goodClip = {
  id: 1,
  name: 'good.wav',
  ready: true,
  startSeconds: 0,
  durationSeconds: 4,
  colorIndex: 0,
  audioUrl: '/sound.wav',
}
const goodReference = { id: 2, name: 'good.wav', durationSeconds: 4, audioUrl: '/sound.wav' }

const cases = [
  ['clips', 'a list that is no list', { clips: 'x' }, 0],
  ['clips', 'an object for a list', { clips: { 0: goodClip } }, 0],
  ['clips', 'items that are no objects', { clips: [null, goodClip, 'x', [goodClip]] }, 1],
  ['clips', 'an id that is an object', { clips: [{ ...goodClip, id: hostile }, goodClip] }, 1],
  [
    'clips',
    'fields of other types',
    { clips: [{ ...goodClip, id: 5, durationSeconds: hostile, name: {} }, goodClip] },
    1,
  ],
  ['references', 'a list that is no list', { references: 'x' }, 0],
  ['references', 'items that are no objects', { references: [null, goodReference] }, 1],
  [
    'references',
    'fields of other types',
    { references: [{ ...goodReference, id: 6, durationSeconds: hostile }, goodReference] },
    1,
  ],
]

const rowSelector = { clips: '[data-test="clip-row-1"]', references: '[data-test="reference-row"]' }

describe('a malformed workspace list', () => {
  for (const [event, what, payload, shownRows] of cases) {
    it(`"${event}" with ${what} shows the sound items and warns once`, async () => {
      const { page, problems } = await openPage(browser)
      await signIn(page)
      await deliver(page, 'promptDraft', { mode: 'audioReference' })
      await deliver(page, event, payload)
      // Later updates of every kind render the page again.
      for (let bpm = 100; bpm < 104; bpm++) {
        await deliver(page, 'transport', { hasHost: true, bpm })
        await deliver(page, 'contextKey', { root: 'A', scale: 'minor' })
      }
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)))
      assert.equal(await page.locator(rowSelector[event]).count(), shownRows)
      const logs = (await sentEvents(page)).filter((sent) => sent.name === 'log')
      const at = (level) => logs.filter((line) => line.payload.level === level)
      assert.deepEqual(
        at('error').map((line) => line.payload.message),
        [],
      )
      assert.equal(at('warn').filter((line) => line.payload.message.includes(event)).length, 1)
      assert.deepEqual(problems, [])
      await page.close()
    })
  }
})

const goodTrack = {
  id: 0,
  ready: false,
  audioUrl: '',
  status: '',
  failed: false,
  name: 'Bass',
  label: 'Bass',
  variation: 1,
  source: 'bass.wav',
  durationSeconds: 4,
  startSeconds: 0,
  uri: 's3://bucket/bass.wav',
  uuid: 'u1',
  key: 'set-1-track-u1',
  instrument: 'Bass',
}
const goodSet = (id, tracks) => ({
  id,
  number: 1,
  bpm: 120,
  timeSigNumerator: 4,
  timeSigDenominator: 4,
  musicalKey: 'A min',
  contextClips: [],
  contextRange: null,
  contextMix: null,
  tracks,
})

const setCases = [
  ['sets that are no objects', [null, 'x', 7, [goodSet('a', [])]], 0, 0],
  ['a set id that is an object', [{ ...goodSet('a', [goodTrack]), id: hostile }], 0, 0],
  ['tracks that are no list', [{ ...goodSet('a', []), tracks: { 0: goodTrack } }], 0, 0],
  [
    'set fields of other types',
    [{ ...goodSet('a', [goodTrack]), bpm: hostile, musicalKey: {} }],
    0,
    0,
  ],
  [
    'tracks of other types beside a sound one',
    [
      goodSet('a', [
        null,
        { ...goodTrack, key: hostile },
        { ...goodTrack, key: 'k2', name: {}, durationSeconds: hostile },
        goodTrack,
      ]),
    ],
    1,
    1,
  ],
]

describe('malformed output sets', () => {
  for (const [what, sets, shownSets, shownTracks] of setCases) {
    it(`with ${what} show the sound sets and tracks and warn once`, async () => {
      const { page, problems } = await openPage(browser)
      await signIn(page)
      await deliver(page, 'outputSets', { pending: null, sets: [...sets, goodSet('b', [])] })
      await page.locator('[data-test="output-set"]').first().waitFor()
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)))
      assert.equal(await page.locator('[data-test="output-set"]').count(), shownSets + 1)
      assert.equal(await page.locator('[data-test="track-row"]').count(), shownTracks)
      const logs = (await sentEvents(page)).filter((sent) => sent.name === 'log')
      const warnings = logs.filter(
        (line) => line.payload.level === 'warn' && line.payload.message.includes('outputSets'),
      )
      assert.equal(warnings.length, 1)
      assert.deepEqual(
        logs.filter((line) => line.payload.level === 'error').map((line) => line.payload.message),
        [],
      )
      assert.deepEqual(problems, [])
      await page.close()
    })
  }
})
