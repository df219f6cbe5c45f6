// The browser tests' own helpers end: a wait for an event the page never
// sends fails within its deadline and says what the page did send.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, sentNames, startBrowser, waitForEvent } from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

describe('waiting for a sent event', () => {
  it('fails within its deadline, naming the events the page sent', async () => {
    const { page } = await openPage(browser)
    const sent = await sentNames(page)
    assert.ok(sent.length > 0, 'the page sends events on opening')

    const started = Date.now()
    await assert.rejects(waitForEvent(page, 'neverSent', undefined, { timeout: 300 }), (error) => {
      assert.match(error.message, /no accepted "neverSent" event within 300 ms/)
      assert.ok(error.message.includes(sent[0]), error.message)
      return true
    })
    // However slowly the page answers, far sooner than the default 30 s.
    assert.ok(Date.now() - started < 15000, 'gave up at its own deadline')

    // An event sent with the wrong payload is shown with what it carried.
    await assert.rejects(
      waitForEvent(page, sent[0], () => false, { timeout: 100 }),
      new RegExp(`the "${sent[0]}" payloads: `),
    )
    await page.close()
  })
})
