// The page's audio in the browser: the Context mix plays and pauses from the
// keyboard, and a result set's rows share one playhead, with the audio served
// from the test's resource routes.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  deliver,
  hoverForTooltip,
  longPlaySeconds,
  openPage,
  signIn,
  sineWav,
  startBrowser,
} from './support.js'

let browser

// The audio plays on while each test reads what playing shows.
before(async () => {
  browser = await startBrowser({
    '/clip-audio/1.wav': { type: 'audio/wav', body: sineWav(longPlaySeconds) },
    '/stem-audio.wav': { type: 'audio/wav', body: sineWav(longPlaySeconds, 8000, 330) },
  })
})

after(async () => {
  await browser?.close()
})

describe('the preview player', () => {
  it('plays and pauses the Context mix with Space', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'clips', {
      clips: [
        {
          id: 1,
          name: 'drums.wav',
          ready: true,
          durationSeconds: longPlaySeconds,
          startSeconds: 0,
          audioUrl: '/clip-audio/1.wav?range=0-24000',
        },
      ],
    })
    await page.locator('body').focus()
    await page.keyboard.press('Space')
    const toggle = page.locator('[data-test="player-toggle"]')
    await page.locator('[data-test="player-toggle"][data-playing="true"]').waitFor()
    assert.equal(await page.locator('[data-test="player-label"]').innerText(), 'Context Mix')
    assert.equal(await toggle.getAttribute('aria-label'), 'Pause')
    await page.locator('body').focus()
    await page.keyboard.press('Space')
    await page.locator('[data-test="player-toggle"][data-playing="false"]').waitFor()
    assert.equal(await toggle.getAttribute('aria-label'), 'Play')
    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('a clip whose address the page refuses', () => {
  it('shows as unplayable, and the mix of it alone does not play', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'clips', {
      clips: [
        {
          id: 1,
          name: 'far.wav',
          ready: true,
          durationSeconds: 3,
          startSeconds: 0,
          audioUrl: 'http://far.example/far.wav',
        },
      ],
    })
    const play = page.locator('[data-test="clip-row-1"] [data-test="clip-play"]')
    await play.waitFor()
    assert.equal(await play.isDisabled(), true, 'its play button is disabled')

    await page.locator('body').focus()
    await page.keyboard.press('Space')
    // The player took the mix (its bar shows), and had frames to start it.
    await page.locator('[data-test="player-label"]').waitFor()
    await page.evaluate(
      () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
    )
    const toggle = page.locator('[data-test="player-toggle"]')
    assert.notEqual(await toggle.getAttribute('data-playing'), 'true')
    assert.deepEqual(problems, [])
    await page.close()
  })
})

function resultTrack(n, extra = {}) {
  return {
    id: n,
    ready: true,
    audioUrl: '/stem-audio.wav',
    status: '',
    failed: false,
    name: `Bass ${n}`,
    label: `Bass ${n}`,
    variation: n,
    source: `bass_${n}.wav`,
    durationSeconds: longPlaySeconds,
    startSeconds: 0,
    uri: `s3://bucket/${n}.wav`,
    uuid: `u${n}`,
    key: `set-1-track-${n}`,
    instrument: 'Bass',
    ...extra,
  }
}

// One set of two tracks over a mix of the Context.
function deliverSet(page) {
  return deliver(page, 'outputSets', {
    pending: null,
    sets: [
      {
        id: 'set-1',
        number: 1,
        bpm: 120,
        timeSigNumerator: 4,
        timeSigDenominator: 4,
        musicalKey: '',
        contextMix: {
          id: 7,
          ready: true,
          audioUrl: '/clip-audio/1.wav',
          durationSeconds: longPlaySeconds,
          startSeconds: 0,
        },
        // The second track has no service id, so no like button.
        tracks: [resultTrack(1), resultTrack(2, { uuid: '', key: 'set-1-track-b' })],
      },
    ],
  })
}

describe('a result set', () => {
  it('shows its playhead at one place in every row at any moment', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliverSet(page)
    await page.locator('[data-test="set-play"]').click()
    // Read in one go, so every row shows the same moment, once playback has
    // visibly moved the first playhead from where it was first seen (so a
    // run that never plays cannot pass).
    const moved = await page.waitForFunction(() => {
      const heads = [...document.querySelectorAll('[data-test="playhead"]')]
      const places = heads.map((head) => head.getBoundingClientRect().left)
      if (places.length < 3) return null
      window.__firstPlace ??= places[0]
      return places[0] > window.__firstPlace + 2 ? places : null
    })
    const places = await moved.jsonValue()
    assert.equal(places.length, 3)
    assert.ok(Math.max(...places) - Math.min(...places) < 1, `playheads at ${places.join(', ')}`)
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('is named in the player footer in the language the page speaks now', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliverSet(page)
    await page.locator('[data-test="set-play"]').click()
    const label = page.locator('[data-test="player-label"]')
    await label.waitFor()
    assert.equal(await label.innerText(), 'Variation set 1')
    await deliver(page, 'auth', {
      status: 'signedIn',
      user: { username: 'Ada', email: 'ada@example.com', tokenBalance: 12500, languageId: 'kr' },
    })
    await page.waitForFunction(() => document.documentElement.lang === 'ko')
    assert.equal(await label.innerText(), 'Variations Set 1')
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('names what its play button does now, in its name and its tooltip', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliverSet(page)
    const button = page.locator('[data-test="set-play"]')
    const tooltip = await hoverForTooltip(page, button)
    assert.equal(await button.getAttribute('aria-label'), 'Play Variation set 1')
    assert.equal(await tooltip.innerText(), 'Play Variation set 1')
    await button.click()
    await page.locator('[data-test="set-play"][data-playing="true"]').waitFor()
    assert.equal(await button.getAttribute('aria-label'), 'Pause Variation set 1')
    assert.equal(
      await tooltip.innerText(),
      'Pause Variation set 1',
      'the tooltip follows the button',
    )
    assert.equal(await tooltip.count(), 1)
    assert.deepEqual(problems, [])
    await page.close()
  })
})
