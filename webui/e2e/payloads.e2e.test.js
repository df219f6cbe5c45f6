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
