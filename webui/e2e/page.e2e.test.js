// End-to-end checks of the built page in Debian's Chromium: the page boots
// from dist/ with a recording stand-in of the web view's backend injected
// before any script runs, or with no backend at all.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import {
  deliver,
  openPage as open,
  readUntil,
  resultsDir,
  sentEvents,
  sentNames,
  startBrowser,
} from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

const openPage = (options) => open(browser, options)

describe('the built page', () => {
  it('boots with the backend, logs its start and asks for the state', async () => {
    const { page, problems } = await openPage({ backend: true })
    const sent = await sentEvents(page)
    assert.deepEqual(sent[0], {
      name: 'log',
      payload: { level: 'info', category: 'ui', message: 'page loaded, plugin 1.4.0' },
    })
    assert.ok(sent.some((event) => event.name === 'requestState'))
    assert.equal(await page.locator('[data-screen="signIn"]').count(), 1)
    assert.deepEqual(problems, [])
    await page.screenshot({ path: path.join(resultsDir, 'sign-in.png') })
    await page.close()
  })

  it('sends "signIn" from the sign-in button', async () => {
    const { page } = await openPage({ backend: true })
    await page.getByRole('button', { name: 'Log in to Morvelt' }).click()
    const names = await sentNames(page)
    assert.equal(names.at(-1), 'signIn')
    await page.close()
  })

  it('shows the update-required screen when the update is rejected', async () => {
    const { page } = await openPage({ backend: true })
    await deliver(page, 'update', {
      rejected: true,
      minimumVersion: '2.0.0',
      downloadUrl: 'https://example.invalid/quillark.deb',
    })
    await page.getByText('This plugin is out of date').waitFor()
    assert.equal(await page.getByText('Quillark now needs version 2.0.0 or newer.').count(), 1)
    assert.equal(await page.locator('a').count(), 0)
    await page.getByRole('button', { name: 'Download the latest version' }).click()
    assert.equal((await sentNames(page)).at(-1), 'downloadUpdate')
    await page.screenshot({ path: path.join(resultsDir, 'update-required.png') })
    await page.close()
  })

  it('shows the main frame once signed in', async () => {
    const { page } = await openPage({ backend: true })
    await deliver(page, 'auth', {
      status: 'signedIn',
      user: { tokenBalance: 12500, languageId: 'en' },
      topUps: [{ priceId: 'p', tokenAmount: 1000, price: 9, bonusToken: 0 }],
    })
    await page.locator('[data-screen="main"]').waitFor()
    assert.equal(await page.getByText('12,500').count(), 1)
    await page.screenshot({ path: path.join(resultsDir, 'main-frame.png') })
    await page.close()
  })

  it('writes what it would send to the console when there is no backend', async () => {
    const { page, consoleLines, problems } = await openPage({ backend: false })
    await page.getByRole('button', { name: 'Log in to Morvelt' }).click()
    const wouldSend = () =>
      consoleLines.filter((line) => line.startsWith('[dev] would send to JUCE:'))
    const devLines = await readUntil(wouldSend, (lines) =>
      lines.some((line) => line.includes('signIn')),
    )
    assert.ok(
      devLines.some((line) => line.includes('requestState')),
      consoleLines.join('\n'),
    )
    assert.ok(
      devLines.some((line) => line.includes('signIn')),
      consoleLines.join('\n'),
    )
    assert.deepEqual(problems, [])
    await page.close()
  })
})
