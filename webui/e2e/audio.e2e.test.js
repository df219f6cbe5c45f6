// The page's audio in the browser: the Context mix plays and pauses from the
// keyboard, with the audio served from the test's resource routes.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { deliver, openPage, signIn, sineWav, startBrowser } from './support.js'

let browser

before(async () => {
  browser = await startBrowser({ '/clip-audio/1.wav': { type: 'audio/wav', body: sineWav(3) } })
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
          durationSeconds: 3,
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
