// What every user can read and reach, checked in the browser where the
// colours, focus and accessible names are real.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, signIn, startBrowser, textContrasts } from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

describe('text contrast', () => {
  it('is at least 4.5:1 in the log-out confirmation, its red button included', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await page.locator('[data-test="tab-settings"]').click()
    await page.locator('[data-test="log-out"]').click()
    await page.locator('dialog[open]').waitFor()
    const contrasts = await textContrasts(page, 'dialog[open]')
    assert.ok(
      contrasts.some((entry) => entry.text === 'Log out'),
      JSON.stringify(contrasts),
    )
    const faint = contrasts.filter((entry) => entry.ratio < 4.5)
    assert.deepEqual(faint, [])
    assert.deepEqual(problems, [])
    await page.close()
  })
})
