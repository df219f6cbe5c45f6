// Every screen of the page through axe-core, the checker screen-reader users'
// tools are built on: in English and Korean, in both layouts, with the menus,
// dialogs and notices open that a user meets there. None may hold a critical
// or serious violation.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  axeViolations,
  deliver,
  likedItem,
  melodyRoutes,
  openPage,
  openSettings,
  resultSets,
  sineWav,
  startBrowser,
  subscribedAccount,
  waitForEvent,
} from './support.js'

let browser

before(async () => {
  browser = await startBrowser({
    '/clip-audio/1.wav': { type: 'audio/wav', body: sineWav(8) },
    '/clip-audio/2.wav': { type: 'audio/wav', body: sineWav(8, 8000, 110) },
    '/ref-audio/1.wav': { type: 'audio/wav', body: sineWav(8, 8000, 330) },
    ...melodyRoutes,
  })
})

after(async () => {
  await browser?.close()
})

const clip = (id, name, audio) => ({
  id,
  name,
  ready: true,
  startSeconds: 0,
  durationSeconds: 8,
  colorIndex: id,
  audioUrl: audio,
  sourceAudioUrl: audio,
  sourceDurationSeconds: 8,
  trimStartSeconds: 0,
  trimEndSeconds: 8,
})

/** Fills the workspace: a host, two clips, a melody, a reference and two result sets. */
async function fillWorkspace(page) {
  await deliver(page, 'transport', {
    hasHost: true,
    bpm: 120,
    timeSigNumerator: 4,
    timeSigDenominator: 4,
  })
  await deliver(page, 'clips', {
    clips: [clip(1, 'drums.wav', '/clip-audio/1.wav'), clip(2, 'bass.wav', '/clip-audio/2.wav')],
  })
  await deliver(page, 'melody', {
    melody: { name: 'lead.mid', url: '/melody/m.mid', audioUrl: '/melody/m.wav', settings: {} },
  })
  await deliver(page, 'references', {
    references: [{ ...clip(5, 'reference.wav', '/ref-audio/1.wav'), colorIndex: undefined }],
  })
  await deliver(page, 'outputSets', {
    pending: null,
    sets: resultSets(2, ['Drums', 'Bass'], { durationSeconds: 8, audioUrl: '/clip-audio/2.wav' }),
  })
  await page.locator('[data-test="track-row"]').nth(3).waitFor()
  await page.locator('[data-test="melody-play"]').waitFor()
}

/**
 * Asserts that axe finds nothing critical or serious on the page as it is
 * now, and that the page speaks the language under test.
 */
async function check(page, where, language) {
  const lang = await page.evaluate(() => document.documentElement.lang)
  assert.equal(lang, language === 'kr' ? 'ko' : 'en', `${where} is in the language under test`)
  const found = await axeViolations(page)
  assert.deepEqual(found, [], `${where}: ${JSON.stringify(found, null, 1)}`)
}

/** Presses `trigger`, waits for `shown` and checks the page as it is then. */
async function pressAndCheck(page, trigger, shown, where, language) {
  await page.locator(trigger).first().click()
  await page.locator(shown).waitFor()
  await check(page, where, language)
}

async function openMenu(page, filter) {
  await page.locator(`[data-test="${filter}"] [data-test="menu-trigger"]`).click()
  await page.locator('[data-test="menu-panel"]').waitFor()
}

async function closeWithEscape(page, selector) {
  await page.keyboard.press('Escape')
  await page.locator(selector).waitFor({ state: 'detached' })
}

for (const language of ['en', 'kr']) {
  describe(`every screen in ${language === 'en' ? 'English' : 'Korean'}`, () => {
    it('the sign-in, pairing and update-required screens', async () => {
      const { page, problems } = await openPage(browser)
      await deliver(page, 'auth', { status: 'signedOut', user: { languageId: language } })
      await page.locator('[data-screen="signIn"]').waitFor()
      await check(page, 'sign-in', language)
      await deliver(page, 'auth', {
        status: 'pairing',
        userCode: 'WXYZ-1234',
        verificationUrl: 'https://example.invalid/pair',
        user: { languageId: language },
      })
      await page.locator('[data-screen="pairing"]').waitFor()
      await check(page, 'pairing', language)
      await deliver(page, 'update', {
        configured: true,
        checked: true,
        rejected: true,
        minimumVersion: '1.5.0',
        latestVersion: '1.5.0',
        downloadUrl: 'https://example.invalid/download',
      })
      await page.locator('[data-screen="updateRequired"]').waitFor()
      await check(page, 'update required', language)
      assert.deepEqual(problems, [])
      await page.close()
    })

    for (const layout of ['stacked', 'sideBySide']) {
      it(`the workspace, side by side or stacked: ${layout}`, async () => {
        const { page, problems } = await openPage(browser)
        await deliver(page, 'auth', subscribedAccount(language))
        await page.locator('[data-screen="main"]').waitFor()
        await deliver(page, 'layout', { layout })
        await check(page, 'empty workspace', language)
        await fillWorkspace(page)
        await check(page, 'filled workspace', language)
        const crop = '[data-test="clip-row-1"] [data-test="clip-crop"]'
        await pressAndCheck(page, crop, '[data-test="trim-editor"]', 'crop editor', language)
        await openMenu(page, 'genre-filter')
        await check(page, 'genre menu', language)
        await closeWithEscape(page, '[data-test="menu-panel"]')
        await openMenu(page, 'instrument-filter')
        // A dialog with a labelled group of checkboxes, not a menu of other things.
        const [dialogName, groupName] =
          language === 'kr'
            ? ['악기 선택', '기본 악기']
            : ['Choose instruments', 'Core Instruments']
        await page
          .getByRole('dialog', { name: dialogName })
          .getByRole('group', { name: groupName })
          .getByRole('checkbox')
          .first()
          .waitFor()
        await check(page, 'instrument menu', language)
        await closeWithEscape(page, '[data-test="menu-panel"]')
        // A refused melody while one is loaded, and the player's footer.
        await deliver(page, 'rejectedDrop', {
          zone: 'melody',
          reason: 'tooManyNotes',
          name: 'dense.mid',
          supported: ['mid', 'midi'],
        })
        await page.locator('[data-test="set-play"]').first().click()
        await page.locator('[data-test="player-label"]').waitFor()
        await check(page, 'notice and player', language)
        for (const mode of ['audioReference', 'textPrompt']) {
          await page.locator(`[data-test="mode-${mode}"]`).click()
          await check(page, `${mode} mode`, language)
        }
        assert.deepEqual(problems, [])
        await page.close()
      })
    }

    it('the library, the settings and the dialogs', async () => {
      const { page, problems } = await openPage(browser)
      await deliver(page, 'auth', subscribedAccount(language))
      await page.locator('[data-screen="main"]').waitFor()
      await page.locator('[data-test="tab-library"]').click()
      const asked = await waitForEvent(page, 'libraryPage', (e) => e.payload.tab === 'liked')
      await deliver(page, 'library', {
        requestId: asked.requestId,
        tab: 'liked',
        items: [likedItem(1), likedItem(2, { displayName: '' })],
        page: 1,
        hasMore: false,
        total: 2,
      })
      await page.locator('[data-test="library-row"]').nth(1).waitFor()
      await check(page, 'library', language)
      const menu = '[data-test="row-menu-panel"]'
      await pressAndCheck(page, '[data-test="row-menu"]', menu, 'library row menu', language)
      await closeWithEscape(page, '[data-test="row-menu-panel"]')

      await openSettings(page)
      await check(page, 'settings', language)
      const dialog = 'dialog[open]'
      await pressAndCheck(page, '[data-test="log-out"]', dialog, 'log-out confirmation', language)
      await closeWithEscape(page, 'dialog[open]')
      await pressAndCheck(page, '[data-test="top-up"]', dialog, 'top-up dialog', language)
      await closeWithEscape(page, 'dialog[open]')
      await deliver(
        page,
        'auth',
        subscribedAccount(language, {
          subscriptionSwitch: {
            priceId: 'price_pro',
            planName: 'Pro',
            price: 30,
            tokenAllowance: 20000,
          },
        }),
      )
      await page.locator('dialog[open]').waitFor()
      await check(page, 'plan switch dialog', language)
      assert.deepEqual(problems, [])
      await page.close()
    })
  })
}
