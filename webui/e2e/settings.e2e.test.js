// The settings view and the preset bar in the browser, against the recording
// backend.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import {
  deliver,
  openPage,
  openSettings,
  platformFonts,
  resultsDir,
  sentEvents,
  signIn,
  startBrowser,
  subscribedAccount,
} from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

async function eventsSince(page, count) {
  return (await sentEvents(page)).slice(count).filter((event) => event.name !== 'log')
}

describe('the settings view', () => {
  it('shows every card and each emits its events', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'auth', subscribedAccount('en', { topUps: [] }))
    await deliver(page, 'update', {
      configured: true,
      checked: true,
      available: true,
      latestVersion: '1.5.0',
      releaseDate: '2027-01-02',
      notesUrl: 'https://example.invalid/notes',
    })
    await openSettings(page, ['Quillark 1.4.0', 'Debian GNU/Linux 12', 'Host: Standalone'])
    await page.locator('[data-test="diagnostics-card"]').waitFor()
    const before = (await sentEvents(page)).length
    await page.locator('[data-test="offer-price_pro"] button').click()
    // The box shows the native side's level, so a click alone leaves it clear.
    await page.locator('[data-test="verbose"]').click()
    assert.equal(await page.locator('[data-test="verbose"]').isChecked(), false)
    await page.locator('[data-test="save-logs"]').click()
    await page.locator('[data-test="check-updates"]').click()
    await page.locator('[data-test="load-on-startup"]').click()
    await page.screenshot({ path: path.join(resultsDir, 'settings.png'), fullPage: true })
    assert.deepEqual(await eventsSince(page, before), [
      { name: 'subscribe', payload: { priceId: 'price_pro' } },
      { name: 'setLogLevel', payload: { level: 'trace' } },
      { name: 'saveDiagnostics', payload: {} },
      { name: 'checkForUpdates', payload: {} },
      { name: 'setPresetOptions', payload: { loadDefaultOnStartup: false } },
    ])
    await deliver(page, 'diagnostics', { logLevel: 'trace', environment: [] })
    assert.equal(await page.locator('[data-test="verbose"]').isChecked(), true)
    // Korean shows through the CJK font the setup installs: every Hangul
    // letter of a title is drawn by it, not left to a font without Hangul.
    await page.locator('[data-test="language-select"]').selectOption('kr')
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ko')
    const title = '[data-test="subscription-card"] [data-test="card-toggle"] h2'
    await page.locator(title).waitFor()
    await page.evaluate(() => document.fonts.ready)
    const letters = [...(await page.locator(title).textContent())]
    const hangul = letters.filter((letter) => /\p{Script=Hangul}/u.test(letter)).length
    const fonts = await platformFonts(page, title)
    const drawnByCjk = fonts
      .filter((font) => /CJK/.test(font.familyName))
      .reduce((sum, font) => sum + font.glyphCount, 0)
    assert.ok(hangul > 0)
    assert.equal(drawnByCjk, hangul, `fonts used: ${JSON.stringify(fonts)}`)
    await page.screenshot({ path: path.join(resultsDir, 'settings-ko.png') })
    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('the preset bar', () => {
  it('applies a preset with its events in order', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'presetList', {
      status: 'ready',
      list: {
        groupOrder: ['Chill'],
        defaultPreset: 'lofi',
        presets: [
          {
            id: 'lofi',
            name: 'Lo-fi study',
            group: 'Chill',
            generationTab: 'Instrument',
            key: 'A min',
            bar: '4/4',
            bpm: 84,
            files: { drums: 'beat.wav', lead: 'lead.mid' },
            audioReferences: [],
            genre: 'Pop',
            instruments: ['Bass'],
          },
        ],
      },
    })
    const before = (await sentEvents(page)).length
    await page.locator('[data-test="preset-select"]').selectOption('lofi')
    const events = await eventsSince(page, before)
    assert.deepEqual(
      events.map((event) => event.name),
      ['clearClips', 'clearReferences', 'removeMelody', 'loadPreset', 'setPromptDraft'],
    )
    assert.deepEqual(events[3].payload, {
      root: 'A',
      scale: 'minor',
      context: ['beat.wav'],
      melody: ['lead.mid'],
      references: [],
    })
    assert.deepEqual(problems, [])
    await page.close()
  })
})
